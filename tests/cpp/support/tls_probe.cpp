// A module with thread-local data of its own, for the core tests to load
// after their threads have started, as a host loads this library.
thread_local int kyven_tls_probe_value = 1;

extern "C" int kyven_tls_probe() { return kyven_tls_probe_value; }
