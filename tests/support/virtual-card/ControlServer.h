#pragma once
// The virtual card's control channel: a Unix stream socket that takes one command per line
// and answers each with one line ("ok ..." or "error ..."). Several clients may be
// connected; each may send several commands.

#include <string>
#include <utility>
#include <vector>

struct pollfd;

namespace vcard {

class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on `path` (an old socket file there is replaced). False with a message.
    bool listen(const std::string& path, std::string& error);

    // The descriptors to poll, and the handling of their events: complete lines go to
    // `commands` as (client, line).
    void addPollDescriptors(std::vector<pollfd>& fds) const;
    void handle(const std::vector<pollfd>& fds,
                std::vector<std::pair<int, std::string>>& commands);
    void reply(int client, const std::string& line);

private:
    struct Client {
        int fd;
        std::string buffer;
    };
    void closeClient(std::size_t index);

    std::string path_;
    int listenFd_ = -1;
    std::vector<Client> clients_;
};

}  // namespace vcard
