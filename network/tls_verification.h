// The client side of TLS for the TLS and secure WebSocket connectors: a context that trusts the
// configured certificate authorities (the system's when none are configured) and judges every
// server certificate: its chain and the host name (or IP address) the connection was made for.
// Any fault refuses the server during the handshake, after the log lines "SSL Policy errors: {0}"
// and, for a root that is not trusted, "Untrusted root certificate.". Names are sent as SNI; IP
// literals are not. No setting turns verification off.
// Threading: a context may serve several streams at once; prepare each stream on its strand.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "network/net_config.h"

namespace corvane::network::detail {

// The .NET names of the policy errors found, joined by ", " ("None" for none).
std::string PolicyErrorNames(int policy_errors);
inline constexpr int kRemoteCertificateNotAvailable = 1;
inline constexpr int kRemoteCertificateNameMismatch = 2;
inline constexpr int kRemoteCertificateChainErrors = 4;

// TLS 1.2 only when `tls12_only`, else TLS 1.2 or later. Raises CryptographicException when the
// configured trust store does not parse.
std::shared_ptr<boost::asio::ssl::context> MakeClientTlsContext(const NetConfig& net_config,
                                                                bool tls12_only);
// Sets the name or address the server must prove, and SNI for a name.
void PrepareClientStream(SSL* ssl, const std::string& host);

}  // namespace corvane::network::detail
