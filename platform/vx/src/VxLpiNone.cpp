// A library without the internal entry points, for callers that look them up by name and must
// cope with finding none. It exports one marker so that it is a real, loadable library.
extern "C" {

__attribute__((visibility("default"))) int vxLpiNoneMarker() {
  return 0;
}
}
