// Another local user at the hand-over socket, for the single-instance tests
// (run as root). It takes the effective user id 65534 (nobody), which the
// other end of a local socket sees, and keeps root's access to files, so it
// reaches the test's private folders as a user with a way in would.
//   talvex_foreign_peer listen <path>      listens at <path>, prints
//       "LISTENING"; once one connection has closed, prints "RECEIVED <n>"
//       (the bytes it got) and exits
//   talvex_foreign_peer send <path> <arg>  sends one hand-over message with
//       <arg>, prints "ANSWER <n>" (the bytes it got back before the close)
//       and exits
// Exits 2 on a failure of its own, saying which on standard error.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int fail(const char* what)
{
    std::perror(what);
    return 2;
}

// Reads until the other end closes; the number of bytes read.
long drain(int fd)
{
    long total = 0;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        total += n;
    return total;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::strlen(argv[2]) >= sizeof(sockaddr_un::sun_path))
        return 2;
    if (::seteuid(65534) != 0)
        return fail("seteuid");
    ::setfsuid(0);   // allowed: the real user is still root
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, argv[2]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return fail("socket");

    if (std::string(argv[1]) == "listen") {
        ::unlink(argv[2]);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail("bind");
        if (::listen(fd, 1) != 0)
            return fail("listen");
        std::printf("LISTENING\n");
        std::fflush(stdout);
        const int connection = ::accept(fd, nullptr, nullptr);
        if (connection < 0)
            return fail("accept");
        std::printf("RECEIVED %ld\n", drain(connection));
        ::unlink(argv[2]);
        return 0;
    }
    if (std::string(argv[1]) == "send" && argc == 4) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail("connect");
        // The hand-over message: the payload's length (4 bytes, big-endian),
        // then each argument followed by a NUL.
        const std::string payload = std::string(argv[3]) + '\0';
        const uint32_t length = htonl(uint32_t(payload.size()));
        std::string message(reinterpret_cast<const char*>(&length), sizeof length);
        message += payload;
        if (::write(fd, message.data(), message.size()) != ssize_t(message.size()))
            return fail("write");
        std::printf("ANSWER %ld\n", drain(fd));
        return 0;
    }
    return 2;
}
