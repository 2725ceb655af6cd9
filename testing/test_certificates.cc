/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. MakeCertificate
 * does the work for the authority, for the servers it issues and for self-signed servers; a null
 * issuer means the certificate names itself as issuer. Raw OpenSSL objects are owned by the
 * calling function or by Impl and freed once their PEM has been copied.
 */
#include "testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <stdexcept>

namespace corvane::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The caller owns the key and must release it with EVP_PKEY_free.
EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key");
  return key;
}

std::string Pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, so a server can load it without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Gives the text parser the issuer and subject, for extension values that depend on them.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "extension");
  // Adds a copy at the end (-1), so the original still has to be freed here.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuer_key` (the issuer's name from `issuer`, or its own).
X509* MakeCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                      EVP_PKEY* issuer_key, bool authority, const std::vector<std::string>& names,
                      std::chrono::seconds not_before, std::chrono::seconds not_after) {
  // Shared by all threads and incremented before use: the first certificate gets serial 2, and
  // each later one a different number.
  static std::atomic<long> serial{1};
  X509* certificate = X509_new();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
  // Offsets in seconds from now: -3600 puts the start one hour in the past, and a negative
  // `not_after` gives a certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(certificate), static_cast<long>(not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(not_after.count()));
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // The subject must be filled in by now, because a self-issued certificate copies it as its
  // issuer.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509* ext_issuer = issuer ? issuer : certificate;
  if (authority) {
    AddExtension(certificate, ext_issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, ext_issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, ext_issuer, NID_ext_key_usage, "serverAuth");
    std::string alt;
    for (const auto& entry : names) {
      boost::system::error_code error;
      boost::asio::ip::make_address(entry, error);
      if (!alt.empty()) alt += ",";
      alt += (error ? "DNS:" : "IP:") + entry;
    }
    if (!alt.empty()) AddExtension(certificate, ext_issuer, NID_subject_alt_name, alt);
  }
  // Signing comes last because the signature covers every field and extension set above.
  Check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "sign");
  return certificate;
}

}  // namespace

// Both pointers start null and the free functions accept null, so an exception halfway through the
// authority's constructor leaks nothing held here.
struct TestCertificateAuthority::Impl {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~Impl() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

TestCertificateAuthority::TestCertificateAuthority(std::string common_name)
    : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  // Null issuer and its own key: the root signs itself, valid from an hour ago for 365 days.
  impl_->certificate = MakeCertificate(impl_->key, common_name, nullptr, impl_->key, true, {},
                                       -std::chrono::hours(1), std::chrono::hours(24 * 365));
  certificate_pem_ = Pem(impl_->certificate);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

CertificateAndKey TestCertificateAuthority::IssueServer(const std::vector<std::string>& names,
                                                        std::chrono::seconds not_before,
                                                        std::chrono::seconds not_after) const {
  EVP_PKEY* key = NewKey();
  X509* certificate =
      MakeCertificate(key, names.empty() ? "server" : names.front(), impl_->certificate, impl_->key,
                      false, names, not_before, not_after);
  // Both blocks are plain PEM, so joining them makes the chain, leaf first as TLS servers send it.
  CertificateAndKey result{Pem(certificate) + certificate_pem_, Pem(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

CertificateAndKey SelfSignedServer(const std::vector<std::string>& names) {
  EVP_PKEY* key = NewKey();
  // Marked CA:FALSE like an issued leaf, but signed with its own key, so the chain is this one
  // certificate.
  X509* certificate = MakeCertificate(key, names.empty() ? "server" : names.front(), nullptr, key,
                                      false, names, -std::chrono::hours(1), std::chrono::hours(24));
  CertificateAndKey result{Pem(certificate), Pem(key)};
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

}  // namespace corvane::testing
