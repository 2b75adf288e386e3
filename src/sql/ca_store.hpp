#pragma once
// The system's trusted certificates, read once per process for the MySQL client library.
//
// The library gives every connection a TLS context of its own and points it at OpenSSL's
// default locations, which parses the whole certificate bundle (some 140 certificates, about
// 50 ms) on each connect, longer than the rest of a connect and a page of rows together. While
// a SharedCaStore is alive on a thread, a context set to the default locations on that thread
// is given one store shared by all of them instead: the same certificates, read once and read
// again when the bundle file changes. Contexts set up elsewhere, or on other threads, keep
// OpenSSL's own behaviour.

namespace marvolt::sql {

class SharedCaStore {
 public:
  SharedCaStore();
  ~SharedCaStore();
  SharedCaStore(const SharedCaStore&) = delete;
  SharedCaStore& operator=(const SharedCaStore&) = delete;
};

}  // namespace marvolt::sql
