// Where the build put the thread-local probe module (support/tls_probe.cpp),
// in a unit of its own: a definition on the core test program itself would
// not match the precompiled header every test program shares.
namespace kyven::testing_support {

const char* tls_probe_path() { return KYVEN_TLS_PROBE; }

}  // namespace kyven::testing_support
