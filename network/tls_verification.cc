/*
 * Sets up client TLS so that the server's certificate is judged by a callback of its own.
 * MakeClientTlsContext loads the trust store and installs the callback; PrepareClientStream then
 * gives each stream the host to expect and must run before the handshake. During the handshake the
 * callback lets OpenSSL walk the whole chain, gathers the errors through a thread-local pointer,
 * logs them as policy names and accepts only when there are none.
 */
#include "network/tls_verification.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <vector>

#include "host/errors.h"
#include "host/log/log.h"

namespace corvane::network::detail {
namespace {

// The errors met while one chain is verified; verification runs on one thread, inside the
// handshake step that received the certificate.
thread_local std::vector<int>* collected_errors = nullptr;

// Returning 1 overrides the fault, so X509_verify_cert can succeed on a bad chain. The judge must
// therefore go by the collected errors and not by that result alone.
int CollectError(int ok, X509_STORE_CTX* store) {
  if (!ok && collected_errors != nullptr)
    collected_errors->push_back(X509_STORE_CTX_get_error(store));
  return 1;  // go on, so every fault of the chain is seen
}

bool IsUntrustedRoot(int error) {
  return error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

bool IsNameMismatch(int error) {
  return error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

// The server-certificate judge (ValidateServerCertificate).
int ValidateServerCertificate(X509_STORE_CTX* store, void*) {
  std::vector<int> errors;
  int policy_errors = 0;
  if (X509_STORE_CTX_get0_cert(store) == nullptr) {
    policy_errors |= kRemoteCertificateNotAvailable;
  } else {
    X509_STORE_CTX_set_verify_cb(store, CollectError);
    collected_errors = &errors;
    const int verified = X509_verify_cert(store);
    // Reset at once, since it points to a local vector.
    collected_errors = nullptr;
    // Covers a verification that failed without reaching the callback, so it cannot pass as
    // faultless.
    if (verified <= 0 && errors.empty()) errors.push_back(X509_STORE_CTX_get_error(store));
    for (const int error : errors) {
      // A self-signed certificate for another host sets both flags, logged as
      // "RemoteCertificateNameMismatch, RemoteCertificateChainErrors".
      policy_errors |=
          IsNameMismatch(error) ? kRemoteCertificateNameMismatch : kRemoteCertificateChainErrors;
    }
  }
  if (policy_errors == 0) return 1;
  host::log::Info("SSL Policy errors: " + PolicyErrorNames(policy_errors));
  if (policy_errors & kRemoteCertificateChainErrors) {
    for (const int error : errors) {
      if (IsUntrustedRoot(error)) {
        host::log::Info("Untrusted root certificate.");
        break;
      }
    }
  }
  // Leaves the first fault as the verification result; errors is empty here only when no
  // certificate came.
  X509_STORE_CTX_set_error(store,
                           errors.empty() ? X509_V_ERR_APPLICATION_VERIFICATION : errors.front());
  return 0;
}

}  // namespace

std::string PolicyErrorNames(int policy_errors) {
  if (policy_errors == 0) return "None";
  std::string names;
  const auto add = [&](int flag, const char* name) {
    if (!(policy_errors & flag)) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add(kRemoteCertificateNotAvailable, "RemoteCertificateNotAvailable");
  add(kRemoteCertificateNameMismatch, "RemoteCertificateNameMismatch");
  add(kRemoteCertificateChainErrors, "RemoteCertificateChainErrors");
  return names;
}

std::shared_ptr<boost::asio::ssl::context> MakeClientTlsContext(const NetConfig& net_config,
                                                                bool tls12_only) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(tls12_only ? ssl::context::tlsv12_client
                                                           : ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  // Without tls12_only no maximum is set, so newer versions can be negotiated too.
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (tls12_only) SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
  // A given PEM store is used instead of the system's default paths, not in addition to them.
  if (net_config.TlsTrustStorePem.empty()) {
    context->set_default_verify_paths();
  } else {
    boost::system::error_code error;
    context->add_certificate_authority(
        boost::asio::buffer(net_config.TlsTrustStorePem.data(), net_config.TlsTrustStorePem.size()),
        error);
    if (error) {
      throw host::CryptographicException("The TLS trust store could not be read: " +
                                         error.message());
    }
  }
  // With verify_peer a 0 from the callback aborts the handshake; a client without it would go on.
  context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  SSL_CTX_set_cert_verify_callback(native, ValidateServerCertificate, nullptr);
  return context;
}

void PrepareClientStream(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Refuses a wildcard that is only part of a label, such as "w*"; a whole-label "*" still
  // matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  boost::system::error_code error;
  std::string bare = host;
  // make_address takes no brackets, so "[::1]" is tried as "::1".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  boost::asio::ip::make_address(bare, error);
  if (!error) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) != 1) {
      throw host::CryptographicException("The server address could not be set for verification");
    }
    // Returns before the server name is set, since that extension carries DNS names and not
    // addresses.
    return;
  }
  // The first call sets the name the certificate must match, the second the name sent to the
  // server.
  if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    throw host::CryptographicException("The server name could not be set for verification");
  }
}

}  // namespace corvane::network::detail
