#include "ZynVxCommon.hpp"
