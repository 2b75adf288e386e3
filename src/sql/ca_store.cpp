#include "sql/ca_store.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

#include <dlfcn.h>
#include <sys/stat.h>

namespace marvolt::sql {

namespace {

thread_local int active_scopes = 0;

// What tells a changed bundle file: it was replaced, rewritten or appeared.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp bundle_stamp() {
  // The file OpenSSL reads for the default locations: its environment variable, else its own.
  const char* env = std::getenv(X509_get_default_cert_file_env());
  const char* path = env && *env ? env : X509_get_default_cert_file();
  struct stat st{};
  if (::stat(path, &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::mutex store_mutex;
X509_STORE* store = nullptr;
FileStamp store_stamp;

// A reference to the shared store, or null when it cannot be made.
X509_STORE* shared_store() {
  std::lock_guard lock(store_mutex);
  const FileStamp now = bundle_stamp();
  if (!store || now != store_stamp) {
    X509_STORE* fresh = X509_STORE_new();
    if (!fresh || X509_STORE_set_default_paths(fresh) != 1) {
      X509_STORE_free(fresh);
      ERR_clear_error();
      return nullptr;
    }
    // Contexts that hold the old store keep their own reference to it.
    X509_STORE_free(store);
    store = fresh;
    store_stamp = now;
  }
  X509_STORE_up_ref(store);
  return store;
}

}  // namespace

SharedCaStore::SharedCaStore() { ++active_scopes; }
SharedCaStore::~SharedCaStore() { --active_scopes; }

}  // namespace marvolt::sql

// OpenSSL's function of this name, defined by the program itself so that it comes first for
// every caller, the MySQL client library included. Inside a SharedCaStore the context takes
// the shared store; everywhere else OpenSSL's own function runs.
extern "C" int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  if (marvolt::sql::active_scopes > 0) {
    if (X509_STORE* shared = marvolt::sql::shared_store()) {
      SSL_CTX_set_cert_store(ctx, shared);  // takes the reference
      return 1;
    }
  }
  using Function = int (*)(SSL_CTX*);
  static const auto openssl = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "SSL_CTX_set_default_verify_paths"));
  return openssl ? openssl(ctx) : 0;
}
