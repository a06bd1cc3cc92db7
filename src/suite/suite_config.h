#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zendra::platform {
class TClock;
class TEnvironment;
class TProcessRunner;
}  // namespace zendra::platform

namespace zendra::suite {

// The vendor's contact details, shown by the "about" object of the information route.
struct TVendorContact {
  std::string company = "Zendra Software Ltd";
  std::string headquarters = "Nairobi, Kenya";
  std::string website = "https://www.zendrasuite.co.ke";
  std::string about_url = "https://www.zendrasuite.co.ke/about";
  std::string email = "hello@zendrasuite.co.ke";
  std::string support_email = "support@zendrasuite.co.ke";
  std::string enterprise_email = "enterprise@zendrasuite.co.ke";
  std::string phone = "+254 700 000 000";
  std::string whatsapp = "+254 700 000 000";
  std::string whatsapp_url = "https://wa.me/254700000000";
};

// Every outside service the suite talks to, in one table, so tests can point the suite at a
// local mock server. Hosts are https; the environment override of the suite cloud base is
// applied by the manager (see SuiteServiceBase).
struct TSuiteServices {
  std::string suite_api_base = "https://api.zendrasuite.co.ke";  // no trailing "/"
  std::string mspace_host = "api.mspace.co.ke";                  // MSpace bulk SMS API host
  TVendorContact vendor;
};

// Everything the suite manager needs from the program that owns it.
struct TSuiteConfig {
  // The program's folder; the data folder is app_dir / "data".
  std::filesystem::path app_dir;
  // Every suite timestamp (audit log, notifications, customers, PIN throttling) comes from it.
  const platform::TClock& clock;
  // The port the server actually listens on: the sync ping and every "lanPhoneURL" name it,
  // so phones are never sent to another program holding the default port. Called on request
  // threads. Empty: 19025.
  std::function<uint16_t()> listen_port;
  // Asks for the program's orderly shutdown. Called on a connection thread after the restart
  // answer has been built and before it is sent, so it must only ask (set a flag, post to the
  // main thread), never wait for the shutdown itself. Empty: nothing happens.
  std::function<void()> request_shutdown;
  TSuiteServices services;
  std::string app_slug = "zendra-loan-book";
  std::string app_name = "Zendra Loan: Credit & EMI";
  // Borrowed; left null, the manager uses the machine's own. Tests pass fakes.
  platform::TProcessRunner* runner = nullptr;
  const platform::TEnvironment* environment = nullptr;
  // The LAN address probe; left empty, the machine's interfaces are asked.
  std::function<std::string()> detect_lan_address;
};

// The suite cloud base: ZENDRA_API_BASE when set (trimmed, one trailing "/" or "\" removed)
// and acceptable, else `configured`. Acceptable means https, or plain http to a loopback host
// (127.x.x.x, localhost, [::1]); anything else would send machine ids and tickets in clear or
// to an unchecked place, so it is ignored.
std::string SuiteServiceBase(const std::string& configured, const std::string& env_value);

}  // namespace zendra::suite
