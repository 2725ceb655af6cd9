// The upgrade texts: error messages, dialog texts and loading tips, built in and replaceable
// field by field by a JSON object from the host. "$0$", "$1$", ... in a text are filled by
// FormatLanguage.
// Threading: main thread (Instance reads the host's delegate on first use).
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::update::mobile_upgrade {

class LanguageConfig {
 public:
  std::string MobileUpgradeDesc1001 = "补丁版本号有问题";
  std::string MobileUpgradeDesc1002 = "$0$的md5信息为空，资源下载失败!!!";
  std::string MobileUpgradeDesc1003 = "资源$0$下载失败!!!";
  std::string MobileUpgradeDesc1004 = "$0$的md5不一致，资源下载失败!!!";
  std::string MobileUpgradeDesc2001 = "更新完成需要重新启动游戏！";
  std::string MobileUpgradeDesc3001 = "资源参数失败请重启游戏！";
  std::string MobileUpgradeDesc3002 = "提取资源格式错误请重启游戏！";
  std::string MobileUpgradeDesc4001 = "$0$ 的md5配置不存在，apk升级失败！";
  std::string MobileUpgradeDesc4002 = "版太低，请到官网下载最新版本！";
  std::string MobileUpgradeDesc4003 = "安装包的地址无效，请检查配置！！！";
  std::string MobileUpgradeDesc4004 =
      "亲爱的各位玩家，为了更好的游戏体验和更新全新玩法内容，本次需要换包更新，请点击更新进行安装"
      "！";
  std::string MobileUpgradeDesc5001 = "当前正在处理下载文件，马上就好，请稍后!";
  std::string MobileUpgradeDesc5002 = "正在下载资源中，请稍后，当前下载速度 $0$MB/s";
  std::string MobileUpgradeDesc5003 = "正在解压资源中，不消耗流量，请耐心等待!";
  std::string MobileUpgradeDesc5004 = "正在为您搭建渔场，马上就好，请稍后!";

  // On first use, ToJsonObject of the host's LanguageConfig() text (none when the delegate is
  // not set); fixed for the process from then on.
  static const LanguageConfig& Instance();
  // The built-in texts with each key of the JSON object in `str` that names a field replacing
  // that text (a number or boolean as its JSON text). Empty text: the built-in texts. Text that
  // is no JSON: an error line with the parse error, and the built-in texts.
  static LanguageConfig ToJsonObject(std::string_view str);

  static void ResetForTest();
};

// `desc` with every "$i$" replaced by args[i], for i from 0 upward, in turn.
std::string FormatLanguage(std::string_view desc, const std::vector<std::string>& args);
template <class... Args>
requires(sizeof...(Args) > 0) std::string
    FormatLanguage(std::string_view desc, const Args&... args) {
  return FormatLanguage(desc, std::vector<std::string>{fmt::format("{}", args)...});
}

}  // namespace corvane::update::mobile_upgrade
