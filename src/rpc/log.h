// The plain log lines of the node client: "YYYY/MM/DD HH:MM:SS message" on
// standard error, local time. The tool may redirect them to its own logger.
#ifndef KIV_RPC_LOG_H_
#define KIV_RPC_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kiv::rpc {

// Receives each message without prefix or newline. An empty function
// restores the default output.
void SetLogOutput(std::function<void(std::string_view message)> out);

void LogLine(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kiv::rpc

#endif  // KIV_RPC_LOG_H_
