#pragma once
// Deep links of the `folionest` scheme: registered through a .desktop entry;
// a link that starts a second process is handed to the running one over a
// socket in the runtime folder.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace folionest::shell {

std::vector<std::string> deep_links_in(int argc, char** argv, const std::vector<std::string>& schemes);

// The hand-off socket: in $XDG_RUNTIME_DIR when it is private, else in a 0700
// folder of our own in the temporary folder; empty when neither is safe.
std::filesystem::path instance_socket_path();

// True when a running instance of this user took the links; an empty list
// only asks it to come to the front.
bool forward_to_running_instance(const std::filesystem::path& socket, const std::vector<std::string>& links);

// Listens on the socket (replacing a stale one, never a live one) and calls
// back, on the listener's thread, with each batch of links (empty: come to the
// front). Only this user's processes are heard. False when it cannot listen.
bool start_link_listener(const std::filesystem::path& socket,
                         std::function<void(std::vector<std::string>)> onLinks);

// Writes $XDG_DATA_HOME/applications/folionest.desktop for the scheme handler.
void register_url_scheme(const std::filesystem::path& executable);

}  // namespace folionest::shell
