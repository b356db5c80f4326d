// The floor of the server load benchmark: accepts, reads as many bytes as a request has,
// answers one byte and closes. Nothing is parsed, checked or stored. With "proxy", each
// connection first brings a PROXY protocol line (version 1), which is skipped unread.
//
//   zaz_bench_floor PORT REQUEST_BYTES [proxy]
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

// One thread serves every connection from a level-triggered epoll loop over non-blocking sockets.
// An event on the listener takes in new clients, and an event on a client drains its socket and
// adds to that descriptor's count in `got`. Once the count reaches `need`, the byte 1 is written
// and the connection is closed. The count is the only state kept between events, so a request may
// arrive in pieces of any size.
int main(int argc, char **argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "proxy") == 0)) {
        std::fprintf(stderr, "usage: %s PORT REQUEST_BYTES [proxy]\n", argv[0]);
        return 2;
    }
    const bool proxied = argc == 4;
    // Writing to a client that has already gone would otherwise end the process; now the write
    // just fails.
    std::signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(argv[1]);
    const long need = std::atol(argv[2]);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener, 1024) != 0) {
        std::perror("listen");
        return 1;
    }
    const int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    // Request bytes read; -1 while the PROXY line is still coming.
    std::unordered_map<int, long> got;
    epoll_event events[256];
    char buffer[4096];
    for (;;) {
        const int n = epoll_wait(ep, events, 256, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                // One event can stand for several waiting clients, so accept until the
                // non-blocking listener has none left.
                for (;;) {
                    const int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                    if (c < 0)
                        break;
                    epoll_event cev{};
                    cev.events = EPOLLIN;
                    cev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                    got[c] = proxied ? -1 : 0;
                }
                continue;
            }
            bool done = false;
            for (;;) {
                const ssize_t r = read(fd, buffer, sizeof buffer);
                if (r > 0) {
                    long from = 0;
                    if (got[fd] < 0) {
                        const void *end = std::memchr(buffer, '\n', size_t(r));
                        if (!end)
                            continue;
                        // With the newline at index 43 of a 60-byte read, `from` is 44 and the
                        // other 16 bytes count as request.
                        from = static_cast<const char *>(end) - buffer + 1;
                        got[fd] = 0;
                    }
                    got[fd] += r - from;
                    continue;
                }
                // End of stream or a real error closes the connection unanswered, whatever the
                // count; EAGAIN only means the socket is drained for now.
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    done = true;
                break;
            }
            if (!done && got[fd] >= need) {
                const char code = 1;
                (void)!write(fd, &code, 1);
                done = true;
            }
            if (done) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                // The kernel reuses descriptor numbers, so a count must not outlive its
                // connection.
                got.erase(fd);
            }
        }
    }
}
