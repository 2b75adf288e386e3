#include "sql/ca_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <dlfcn.h>

namespace marvolt::sql {
namespace {

std::string self_signed_pem(const std::string& name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                          EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The bundle OpenSSL reads for its default locations, pointed at a folder of the test's own.
class Bundle {
 public:
  Bundle() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvolt-ca-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(dir_ / "certs");
    ::setenv("SSL_CERT_FILE", (dir_ / "bundle.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir_ / "certs").c_str(), 1);
  }
  ~Bundle() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::filesystem::remove_all(dir_);
  }
  // Writes a new file in place of the old one, as a certificate update does.
  void write(int certificates) {
    const auto fresh = dir_ / "bundle.pem.new";
    {
      std::ofstream out(fresh);
      for (int i = 0; i < certificates; ++i) out << self_signed_pem("test root " + std::to_string(i));
    }
    std::filesystem::rename(fresh, dir_ / "bundle.pem");
  }

 private:
  std::filesystem::path dir_;
};

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// A context set to the default locations the way the MySQL client library does it: through
// the program's global symbol lookup, not a call bound when this file was linked.
Context default_context() {
  using Function = int (*)(SSL_CTX*);
  static const auto set_default =
      reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, "SSL_CTX_set_default_verify_paths"));
  Context ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  EXPECT_EQ(set_default(ctx.get()), 1);
  return ctx;
}

int certificates(const Context& ctx) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()))); }

TEST(SqlCaStore, ContextsInsideShareOneStoreReadAgainWhenTheBundleChanges) {
  Bundle bundle;
  bundle.write(3);

  // Outside a scope OpenSSL's own function reads the file for each context.
  const Context plain_a = default_context(), plain_b = default_context();
  EXPECT_EQ(certificates(plain_a), 3);
  EXPECT_NE(SSL_CTX_get_cert_store(plain_a.get()), SSL_CTX_get_cert_store(plain_b.get()));

  Context first(nullptr, SSL_CTX_free);
  {
    const SharedCaStore scope;
    first = default_context();
    const Context second = default_context();
    EXPECT_EQ(certificates(first), 3);
    EXPECT_EQ(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));

    bundle.write(5);
    const Context after_update = default_context();
    EXPECT_EQ(certificates(after_update), 5);
    // A context made before the update keeps the store it was given, whole.
    EXPECT_EQ(certificates(first), 3);
  }

  // The scope ended: contexts get stores of their own again.
  const Context later = default_context();
  EXPECT_EQ(certificates(later), 5);
  EXPECT_NE(SSL_CTX_get_cert_store(later.get()), SSL_CTX_get_cert_store(first.get()));
}

}  // namespace
}  // namespace marvolt::sql
