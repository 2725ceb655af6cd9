#include "player/demo_services.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "host/errors.h"
#include "host/fs/fs.h"

namespace corvane::player {

namespace {

constexpr int kDemoGameId = 1;
constexpr std::string_view kDemoChannel = "demo";

}  // namespace

DemoServices::DemoServices(const std::filesystem::path& packaged_source,
                           const std::filesystem::path& data_dir)
    : packaged_dir_(data_dir / "packaged") {
  server_.Serve(std::string(kRemoteConfigPath), RemoteConfigReply(), "application/json");

  if (!host::fs::DirectoryExists(packaged_source))
    throw host::IOException("The packaged content is missing: " + packaged_source.string());
  std::error_code error;
  std::filesystem::copy(
      packaged_source, packaged_dir_,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
      error);
  if (error)
    throw host::IOException("Cannot stage the packaged content in " + packaged_dir_.string() +
                            ": " + error.message());
  const nlohmann::ordered_json data = {{"gameId", kDemoGameId},
                                       {"clientChannel", kDemoChannel},
                                       {"remoteConfigUrl", RemoteConfigUrl()}};
  host::fs::WriteAtomic(packaged_dir_ / "Resources" / "data.json", data.dump());
}

std::string DemoServices::RemoteConfigUrl() const { return server_.Url(kRemoteConfigPath); }

std::string DemoServices::RemoteConfigReply() const {
  // The plain catalog is used: the resource-security section only has to be valid.
  const nlohmann::ordered_json feature = {{"resourceSecurity", {{"mode", 2}, {"keyEpoch", 0}}}};
  const nlohmann::ordered_json reply = {{"code", "200"},
                                        {"data",
                                         {{"resVersion", "1.0.0"},
                                          {"cdnRoot", server_.Url("/cdn")},
                                          {"channelFeature", feature.dump()}}}};
  return reply.dump();
}

}  // namespace corvane::player
