// The TCP and TLS connectors' own cases: address checks and families, resets, garbage, the TLS
// verification table and the thread of OnOpen.
#include "network/tcp_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <future>
#include <thread>

#include "network/connector_test_support.h"
#include "network/ip_check.h"
#include "network/tcp_tls_connector.h"
#include "testing/log_capture.h"
#include "testing/tcp_echo_server.h"
#include "testing/test_certificates.h"

namespace corvane::network {
namespace {

using test::WaitingHandler;

TEST(IpCheckTest, AcceptsOnlyPlainIPv4Literals) {
  struct Case {
    const char* text;
    bool literal;
  };
  // The accepted rows show that surrounding spaces are allowed and that 0 and 255 are valid parts.
  // The rejected ones cover a part above 255, a leading zero, three and five parts, a trailing
  // letter, a name and an IPv6 literal.
  for (const Case& c :
       {Case{"127.0.0.1", true}, Case{" 10.0.0.255 ", true}, Case{"255.255.255.255", true},
        Case{"0.0.0.0", true}, Case{"256.1.1.1", false}, Case{"01.2.3.4", false},
        Case{"1.2.3", false}, Case{"1.2.3.4.5", false}, Case{"", false}, Case{"localhost", false},
        Case{"::1", false}, Case{"1.2.3.4x", false}}) {
    EXPECT_EQ(IpCheck::ValidateIpAddress(c.text), c.literal) << c.text;
  }
}

TEST(IpCheckTest, LooksUpEverythingButLiteralsAndTakesTheFirstAddress) {
  std::vector<std::string> asked;
  IpCheck::SetHostLookupForTest([&](const std::string& name) {
    asked.push_back(name);
    // A lookup that succeeds without any address must give nullopt and not a text.
    if (name == "none.test") return std::vector<boost::asio::ip::address>{};
    return std::vector{boost::asio::ip::make_address("::1"),
                       boost::asio::ip::make_address("127.0.0.1")};
  });
  EXPECT_EQ(IpCheck::IpFilter(" 127.0.0.1"), " 127.0.0.1");  // untrimmed, no lookup
  EXPECT_EQ(IpCheck::IpFilter("256.1.1.1"), "::1");
  EXPECT_EQ(IpCheck::IpFilter(""), "::1");
  EXPECT_EQ(IpCheck::IpFilter("none.test"), std::nullopt);
  // The literal is absent from the list, which proves that it was not looked up.
  EXPECT_THAT(asked, ::testing::ElementsAre("256.1.1.1", "", "none.test"));
  // The lookup holds a reference to the local list, so it must be removed before the test returns.
  IpCheck::SetHostLookupForTest({});
  std::string ip;
  // Starts with the opposite of the expected value, so the check below proves that ResolveAddress
  // wrote to it.
  AddressFamily family = AddressFamily::InterNetworkV6;
  // The suffix is neither cut off nor read as a request for IPv6: the text comes back whole and
  // the family is InterNetwork.
  IpCheck::ResolveAddress("10.1.1.1&&ipv6", ip, family);
  EXPECT_EQ(ip, "10.1.1.1&&ipv6");
  EXPECT_EQ(family, AddressFamily::InterNetwork);
}

TEST(TcpConnectorTest, ReachesAnIPv4ServerThroughAMappedIPv6SocketAndKeepsTheFamily) {
  // The expected family and mapped address depend on the machine being able to create IPv6
  // sockets, so the test is skipped elsewhere.
  if (!IpCheck::SupportsIPv6()) GTEST_SKIP() << "no IPv6 sockets here";
  testing::TcpEchoServer server;
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  // Created directly because the test reads AddressFamily and TargetAddress from the concrete
  // type. The codec therefore has to be added by hand before Open.
  auto connector = std::make_shared<TcpConnector>(config, handler);
  connector->FilterChainBuilder()->AddLastChain("codec", test::StreamCodec());
  EXPECT_EQ(connector->AddressFamily(), AddressFamily::InterNetwork);
  connector->Open();
  ASSERT_TRUE(handler->WaitFor("open"));
  EXPECT_EQ(connector->AddressFamily(), AddressFamily::InterNetworkV6);
  EXPECT_EQ(connector->TargetAddress()->address().to_string(), "::ffff:127.0.0.1");
  connector->Close();
  ASSERT_TRUE(handler->WaitFor("closed"));
}

TEST(TcpConnectorTest, ConnectsAHostWhoseFirstAddressIsIPv6WithAnIPv6Socket) {
  if (!IpCheck::SupportsIPv6()) GTEST_SKIP() << "no IPv6 sockets here";
  testing::TcpEchoServer server(std::nullopt, "::1");
  // Makes the name resolve to ::1 only, whatever the machine's own host table says. The server
  // listens on that address alone, so an IPv4 socket would not reach it.
  IpCheck::SetHostLookupForTest(
      [](const std::string&) { return std::vector{boost::asio::ip::make_address("::1")}; });
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "localhost", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("open"));
  test::Send(handler->Session(), *config.DataStructFactory, 3, test::Pattern(100));
  ASSERT_TRUE(handler->WaitFor("message"));
  channel->Close();
  IpCheck::SetHostLookupForTest({});
}

// A reset differs from an orderly close: the read fails with an error other than end of stream, so
// one exception comes before the closed event. It carries ExceptionOnReceive because the connector
// keeps the kind of the operation for resets.
TEST(TcpConnectorTest, PeerResetDuringAReadIsAReceiveFailure) {
  testing::TcpEchoServer server;
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("open"));
  ASSERT_TRUE(server.WaitForAccepted(1));  // the server holds the connection it resets
  server.ResetAll();
  ASSERT_TRUE(handler->WaitFor("closed"));
  ASSERT_EQ(handler->Count("exception"), 1u);
  EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::ExceptionOnReceive);
  // The connection was open, so the failure is reported with its session and not with null as for
  // a failed connect.
  EXPECT_NE(handler->First("exception").session, nullptr);
  channel->Close();
  // Closing a connection that the reset has already ended adds no second closed event.
  EXPECT_EQ(handler->Count("closed"), 1u);
}

TEST(TcpConnectorTest, GarbageFromThePeerFailsTheReceiveAndClosesOnce) {
  testing::TcpEchoServer server;
  // Set before Open, so the fault is in place when the connection is made.
  server.SetFault(testing::TcpFault::Garbage);
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("closed"));
  // The connect itself succeeds, so open comes first. Bytes that cannot be decoded then count as a
  // failed receive and end the session with a single exception.
  EXPECT_THAT(handler->Kinds(), ::testing::ElementsAre("open", "exception", "closed"));
  EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::ExceptionOnReceive);
}

TEST(TcpConnectorTest, AFailingOnOpenGoesThroughTheSessionsChain) {
  testing::TcpEchoServer server;
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  // The exception leaves the game's own callback. The open event is still expected in the list, so
  // the handler counts as called even though it threw.
  handler->on_open = [](IOSession*) { throw host::InvalidOperationException("game refused"); };
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("closed"));
  EXPECT_THAT(handler->Kinds(), ::testing::ElementsAre("open", "exception", "closed"));
  // The kind is SystemErr because the error comes from the handler and not from the socket. Its
  // text is passed on unchanged.
  EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::SystemErr);
  EXPECT_EQ(handler->First("exception").text, "game refused");
  // The session existed when the handler threw, so closed carries it, unlike the null session
  // after a refused connect.
  EXPECT_NE(handler->First("closed").session, nullptr);
}

// WriteBuffer sends from the test's thread while the connection's own receive loop is running. The
// echo is picked up by that loop and recognised by id 9, which shows that the direct write put a
// complete frame on the stream.
TEST(TcpConnectorTest, SynchronousReadsAndWritesWorkBesideTheLoops) {
  testing::TcpEchoServer server;
  const auto config = test::Config(ProtocolDefine::TcpConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto connector = std::make_shared<TcpConnector>(config, handler);
  connector->FilterChainBuilder()->AddLastChain("codec", test::StreamCodec());
  connector->Open();
  ASSERT_TRUE(handler->WaitFor("open"));
  // A framed message written directly reaches the echo and comes back through the loop.
  const auto frame = test::Frame(9, 1, test::Bytes{'h', 'i'});
  ByteBuffer buffer;
  buffer.WriteData(frame, 0, static_cast<std::int32_t>(frame.size()));
  // Has to come after the data is written and before WriteBuffer, which sends the first Count()
  // bytes of the buffer.
  buffer.Flip();
  EXPECT_TRUE(connector->WriteBuffer(&buffer));
  ASSERT_TRUE(handler->WaitFor("message"));
  EXPECT_EQ(handler->First("message").id, 9);
  connector->Close();
  // After Close there is no connection to write to, and the call throws. A false result is kept
  // for a socket that is merely not writable at the moment.
  EXPECT_THROW(connector->WriteBuffer(&buffer), host::ObjectDisposedException);
}

// TLS: the verification table.
testing::TestCertificateAuthority& Authority() {
  // One root for all tests in this file, created on first use and not deleted. It signs the server
  // certificates and is also what the connectors receive as their trust store, so both sides have
  // to use the same instance.
  static testing::TestCertificateAuthority& authority = *new testing::TestCertificateAuthority;
  return authority;
}

// One row of the verification table. The certificate is a function, so it is issued when the row
// runs and not when the table is built. A row that does not open must have a policy_line, because
// the failing branch searches the log for it; rows that open may leave it null.
struct TlsCase {
  const char* name;
  std::function<testing::CertificateAndKey()> certificate;
  std::string host;
  bool opens;
  const char* policy_line;  // expected "SSL Policy errors: ..." line, or null
  bool untrusted_root_line;
};

class TlsVerificationTest : public ::testing::TestWithParam<TlsCase> {};

// Each row runs the same connect against a server with its own certificate; only the certificate
// and the host name asked for differ. An accepted certificate must carry a message both ways,
// while a rejected one must fail before any session exists and leave the expected lines in the
// log.
TEST_P(TlsVerificationTest, JudgesTheServersChainAndName) {
  const TlsCase& c = GetParam();
  // Created before the connector so that the lines logged during the handshake are captured.
  testing::LogCapture log;
  testing::TcpEchoServer server(c.certificate());
  // Sends every name to the local server, so a name such as game.test can be connected to while
  // the certificate is still judged against that name.
  IpCheck::SetHostLookupForTest(
      [](const std::string&) { return std::vector{boost::asio::ip::make_address("127.0.0.1")}; });
  auto config = test::Config(ProtocolDefine::TcpTlsConnecter, c.host, server.port());
  config.TlsTrustStorePem = Authority().CertificatePem();
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  if (c.opens) {
    ASSERT_TRUE(handler->WaitFor("open"));
    test::Send(handler->Session(), *config.DataStructFactory, 1, test::Pattern(64));
    ASSERT_TRUE(handler->WaitFor("message"));
    // SNI carries names, never IP literals.
    EXPECT_EQ(server.LastServerName(), c.host == "127.0.0.1" ? "" : c.host);
    channel->Close();
  } else {
    ASSERT_TRUE(handler->WaitFor("closed"));
    // No open event appears: the handshake fails first, which is also why the session below is
    // null.
    EXPECT_THAT(handler->Kinds(), ::testing::ElementsAre("exception", "closed"));
    EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::ExceptionOnSSLHandshake);
    EXPECT_EQ(handler->First("exception").session, nullptr);
    EXPECT_TRUE(log.Contains(c.policy_line)) << c.name;
    // Compared with the flag in both directions, so the line must also be absent where the root is
    // trusted, as for an expired certificate.
    EXPECT_EQ(log.Contains("Untrusted root certificate."), c.untrusted_root_line) << c.name;
    // The socket was freed: another Open is tried.
    handler->Clear();
    channel->Open();
    ASSERT_TRUE(handler->WaitFor("closed"));
  }
  IpCheck::SetHostLookupForTest({});
}

// The rows separate the two kinds of policy error. A chain problem comes from an unknown root, a
// self-signed certificate or an expired one; a name problem comes from a certificate issued for
// another host or address. Only the first two chain cases also expect the line about the root.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerificationTest,
    ::testing::Values(
        TlsCase{"TrustedAddress", [] { return Authority().IssueServer({"127.0.0.1"}); },
                "127.0.0.1", true, nullptr, false},
        TlsCase{"TrustedName", [] { return Authority().IssueServer({"game.test"}); }, "game.test",
                true, nullptr, false},
        TlsCase{"UntrustedRoot",
                [] {
                  // A second authority whose root is not in the trust store. The address in its
                  // certificate is correct, so the chain is the only thing to fail. It is created
                  // once and not deleted.
                  static testing::TestCertificateAuthority& other =
                      *new testing::TestCertificateAuthority("Other Root");
                  return other.IssueServer({"127.0.0.1"});
                },
                "127.0.0.1", false, "SSL Policy errors: RemoteCertificateChainErrors", true},
        TlsCase{"SelfSigned", [] { return testing::SelfSignedServer({"127.0.0.1"}); }, "127.0.0.1",
                false, "SSL Policy errors: RemoteCertificateChainErrors", true},
        TlsCase{"WrongHostName", [] { return Authority().IssueServer({"other.test"}); },
                "game.test", false, "SSL Policy errors: RemoteCertificateNameMismatch", false},
        TlsCase{"WrongAddress", [] { return Authority().IssueServer({"127.0.0.2"}); }, "127.0.0.1",
                false, "SSL Policy errors: RemoteCertificateNameMismatch", false},
        TlsCase{"Expired",
                [] {
                  // The certificate was valid from 48 to 24 hours ago, so it ran out a day before
                  // the test. It is signed by the trusted root, hence a chain error without the
                  // line about the root.
                  return Authority().IssueServer({"127.0.0.1"}, -std::chrono::hours(48),
                                                 -std::chrono::hours(24));
                },
                "127.0.0.1", false, "SSL Policy errors: RemoteCertificateChainErrors", false},
        TlsCase{"ExpiredAndWrongName",
                [] {
                  // Wrong in both ways at once, to pin down that the two errors share one log line
                  // with the name mismatch first.
                  return Authority().IssueServer({"other.test"}, -std::chrono::hours(48),
                                                 -std::chrono::hours(24));
                },
                "game.test", false,
                "SSL Policy errors: RemoteCertificateNameMismatch, RemoteCertificateChainErrors",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's certificate is issued as in the TrustedAddress row, and only the trust store is
// left out of the config. The refusal therefore comes from the root being unknown and not from the
// name or the dates.
TEST(TlsConnectorTest, WithoutATrustStoreTheSystemsRefusesTheTestRoot) {
  testing::TcpEchoServer server(Authority().IssueServer({"127.0.0.1"}));
  const auto config = test::Config(ProtocolDefine::TcpTlsConnecter, "127.0.0.1", server.port());
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("closed"));
  EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::ExceptionOnSSLHandshake);
}

// The TLS open event normally returns to the context that called Open. A bare thread has no such
// context, so the event must come on a thread that is neither the opener nor the main one.
TEST(TlsConnectorTest, OpenedOffTheMainThreadOpensOnTheWorkerPool) {
  testing::TcpEchoServer server(Authority().IssueServer({"127.0.0.1"}));
  auto config = test::Config(ProtocolDefine::TcpTlsConnecter, "127.0.0.1", server.port());
  config.TlsTrustStorePem = Authority().CertificatePem();
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  std::thread opener([&] { channel->Open(); });
  // Read before the join, because a joined std::thread reports an empty id and the comparison
  // below would then prove nothing.
  const auto opener_id = opener.get_id();
  // The opener has ended before the test waits for the event, so the connect has to finish without
  // it.
  opener.join();
  ASSERT_TRUE(handler->WaitFor("open"));
  EXPECT_NE(handler->First("open").thread, std::this_thread::get_id());
  EXPECT_NE(handler->First("open").thread, opener_id);
  channel->Close();
  ASSERT_TRUE(handler->WaitFor("closed"));
}

// The same garbage that fails the receive on a plain connection is met here during the handshake,
// before any session is made, so the kind is ExceptionOnSSLHandshake.
TEST(TlsConnectorTest, AServerThatSpeaksNoTlsFailsTheHandshake) {
  testing::TcpEchoServer plain;  // speaks no TLS at all
  plain.SetFault(testing::TcpFault::Garbage);
  auto config = test::Config(ProtocolDefine::TcpTlsConnecter, "127.0.0.1", plain.port());
  // The test root is trusted here, so the failure cannot be put down to a missing trust store as
  // in the test without one.
  config.TlsTrustStorePem = Authority().CertificatePem();
  auto handler = std::make_shared<WaitingHandler>(config.DataStructFactory);
  auto channel = test::Connect(config, handler);
  channel->Open();
  ASSERT_TRUE(handler->WaitFor("closed"));
  EXPECT_EQ(handler->First("exception").type, ExceptionTypeDefine::ExceptionOnSSLHandshake);
}

}  // namespace
}  // namespace corvane::network
