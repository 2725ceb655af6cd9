// Certificates for TLS tests, made with OpenSSL when the test runs: a certificate authority that
// issues server certificates for names and IP addresses with any validity window, and
// self-signed server certificates. Keys are EC P-256. Thread-safe: the objects are immutable once
// built.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

struct CertificateAndKey {
  std::string certificate_chain_pem;  // the leaf first, then its issuers
  std::string key_pem;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(std::string common_name = "Corvane Test Root");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The authority's own certificate, to trust.
  const std::string& CertificatePem() const noexcept { return certificate_pem_; }
  // A server certificate for `names` (IP literals become IP addresses, others DNS names), valid
  // from now + `not_before` to now + `not_after`; the chain holds the leaf and this authority.
  CertificateAndKey IssueServer(const std::vector<std::string>& names,
                                std::chrono::seconds not_before = -std::chrono::hours(1),
                                std::chrono::seconds not_after = std::chrono::hours(24)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string certificate_pem_;
};

// A server certificate that signs itself.
CertificateAndKey SelfSignedServer(const std::vector<std::string>& names);

}  // namespace corvane::testing
