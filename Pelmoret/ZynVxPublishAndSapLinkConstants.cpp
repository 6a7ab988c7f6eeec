// The 82 named constants of addPublishAndSapLinkConstants: the other reason qualifiers,
// publish/subscribe options and the SAP link's constants. One row per line, in the order the host
// receives them.
#include "ZynVxNamedConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

using namespace ZynVxNamedConstants;

// Names are what tell rows apart, not values: 1 is both VXSCO_Q_MGR and VXSUS_YES. The nonzero
// VXPUBO and VXREGO values are separate powers of two, so a new option needs a free bit;
// VXPUBO_RETAIN_PUBLICATION with VXPUBO_NO_REGISTRATION is 2 + 8 = 10. Trailing blanks in the
// texts are part of the value: "VXHSAP  " fills the 8 characters of SVX_FORMAT_LEN and "BMH " the
// 4 of SVX_ID_LEN, so trimming one would change its length. SVX_CLIENT_OFFSET depends on the
// lengths above it: id, version, structure length, encoding, CCSID and flags at 4 each, plus
// format at 8, make 32.
constexpr Row kRows[] = {
    // Reason qualifiers.
    integer(u"VXRQ_CMD_NOT_AUTHORIZED", 4),
    integer(u"VXRQ_Q_MGR_STOPPING", 5),
    integer(u"VXRQ_Q_MGR_QUIESCING", 6),
    integer(u"VXRQ_CHANNEL_STOPPED_OK", 7),
    integer(u"VXRQ_CHANNEL_STOPPED_ERROR", 8),
    integer(u"VXRQ_CHANNEL_STOPPED_RETRY", 9),
    integer(u"VXRQ_CHANNEL_STOPPED_DISABLED", 10),
    integer(u"VXRQ_BRIDGE_STOPPED_OK", 11),
    integer(u"VXRQ_BRIDGE_STOPPED_ERROR", 12),
    // Queue-definition scope.
    integer(u"VXSCO_Q_MGR", 1),
    integer(u"VXSCO_CELL", 2),
    // Suspend values.
    integer(u"VXSUS_YES", 1),
    integer(u"VXSUS_NO", 0),
    // Publication delete options.
    integer(u"VXDELO_NONE", 0),
    integer(u"VXDELO_LOCAL", 4),
    // Publication options.
    integer(u"VXPUBO_NONE", 0),
    integer(u"VXPUBO_CORREL_ID_AS_IDENTITY", 1),
    integer(u"VXPUBO_RETAIN_PUBLICATION", 2),
    integer(u"VXPUBO_OTHER_SUBSCRIBERS_ONLY", 4),
    integer(u"VXPUBO_NO_REGISTRATION", 8),
    integer(u"VXPUBO_IS_RETAINED_PUBLICATION", 16),
    // Registration options.
    integer(u"VXREGO_NONE", 0),
    integer(u"VXREGO_CORREL_ID_AS_IDENTITY", 1),
    integer(u"VXREGO_ANONYMOUS", 2),
    integer(u"VXREGO_LOCAL", 4),
    integer(u"VXREGO_DIRECT_REQUESTS", 8),
    integer(u"VXREGO_NEW_PUBLICATIONS_ONLY", 16),
    integer(u"VXREGO_PUBLISH_ON_REQUEST_ONLY", 32),
    integer(u"VXREGO_DEREGISTER_ALL", 64),
    integer(u"VXREGO_INCLUDE_STREAM_NAME", 128),
    integer(u"VXREGO_INFORM_IF_RETAINED", 256),
    // Range of user attribute selectors.
    integer(u"VXUA_FIRST", 65536),
    integer(u"VXUA_LAST", 999999999),
    // Format names.
    text(u"VXFMT_SAP", "VXHSAP  "),
    // SAP link versions and field lengths.
    integer(u"SVX_VERSION1", 1),
    integer(u"SVX_VERSION", 1),
    integer(u"SVX_ID_LEN", 4),
    integer(u"SVX_EXITBUFFER_LEN", 32),
    integer(u"SVX_VERSION_LEN", 4),
    integer(u"SVX_STRUC_LEN", 4),
    integer(u"SVX_ENCODING_LEN", 4),
    integer(u"SVX_CCSID_LEN", 4),
    integer(u"SVX_FORMAT_LEN", 8),
    integer(u"SVX_FLAGS_LEN", 4),
    integer(u"SVX_CLIENT_LEN", 3),
    integer(u"SVX_HOSTNAME_LEN", 48),
    integer(u"SVX_USERID_LEN", 12),
    integer(u"SVX_PASSWORD_LEN", 8),
    integer(u"SVX_SYSNUM_LEN", 2),
    integer(u"SVX_LANGUAGE_LEN", 1),
    integer(u"SVX_CLIENT_OFFSET", 32),
    // SAP link header `VXSAPH`.
    text(u"VXSAPH_IDENTIFIER", "SAPH"),
    fromLong(u"VXSAPH_VERSION", 1),
    fromLong(u"VXSAPH_LENGTH_1", 108),
    // SAP link versions and field lengths.
    text(u"SVX_BMH_IDENTIFIER", "BMH "),
    fromLong(u"SVX_BMH_VERSION_1", 1),
    text(u"SVX_BAD_MSG_HEADER", "SVXBAD  "),
    // SAP link return codes.
    integer(u"SVXRC_BASE", 4100),
    integer(u"SVXRC_OK", 0),
    integer(u"SVXRC_CONVERT_OK", 4101),
    integer(u"SVXRC_CONVERT_FAIL", 4102),
    integer(u"SVXRC_CONVERT_NOT_NEEDED", 4103),
    integer(u"SVXRC_CONVERT_BAD_MESSAGE", 4104),
    integer(u"SVXRC_TERMINATE_EXIT", 4105),
    integer(u"SVXRC_TERMINATE_SERVER", 4106),
    integer(u"SVXRC_INVALID_LINK_HEADER", 4107),
    integer(u"SVXRC_INVALID_HEADER_VERSION", 4108),
    integer(u"SVXRC_INVALID_IDOC_DATA", 4109),
    integer(u"SVXRC_INVALID_LOGON_LANGUAGE", 4110),
    integer(u"SVXRC_INVALID_CLIENT", 4111),
    integer(u"SVXRC_INVALID_SYSTEM_NUMBER", 4112),
    integer(u"SVXRC_MISSING_LOGON_INFO", 4113),
    integer(u"SVXRC_CREATE_TRAN_FAILED", 4114),
    integer(u"SVXRC_PUT_TO_R3_FAILED", 4115),
    // SAP link exit blocks.
    fromLong(u"SVXEXIT_SETUP_VERSION", 1),
    text(u"SVXEXIT_SETUP_IDENTIFIER", "SET "),
    fromLong(u"SVXEXIT_INIT_VERSION", 1),
    text(u"SVXEXIT_INIT_IDENTIFIER", "INIT"),
    fromLong(u"SVXEXIT_INPUT_VERSION", 1),
    text(u"SVXEXIT_INPUT_IDENTIFIER", "IN  "),
    fromLong(u"SVXEXIT_OUTPUT_VERSION", 1),
    text(u"SVXEXIT_OUTPUT_IDENTIFIER", "OUT "),
};

}  // namespace

// Hands the host's list the rows above in table order, so moving a row changes the order in which
// the host receives it. The second parameter is left unnamed because nothing here reads it. Rows
// are data only: a new constant is added by writing a row with the helper for its kind (integer,
// text or fromLong), and the helper chosen decides how the value is held, so a row should not be
// moved from fromLong to integer merely because its number is small.
void ZynVxParserFactory::addPublishAndSapLinkConstants(std::vector<ConstantEntry>& constants,
                                                       void*) {
  // The array is passed whole, without a count written here, so adding or removing a row needs no
  // change in this function; the number in the comment at the top is the one thing to keep in
  // step.
  ZynVxNamedConstants::append(constants, kRows);
}
