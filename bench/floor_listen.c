/* Exec to listening's floor: the least a server can do before it takes a connection.
 *
 *   floor_listen PORT
 *       binds 127.0.0.1:PORT (SO_REUSEADDR, as the servers bind), listens, accepts one
 *       connection, closes it and exits 0; SIGTERM ends it with status 0 as well.
 *
 * bench/run times it with start_probe exactly as it times the companion and nginx. Plain C with
 * libc alone, so nothing runs before main but the loader. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void on_term(int sig) {
  (void)sig;
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: floor_listen PORT\n", stderr);
    return 2;
  }
  signal(SIGTERM, on_term);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)atoi(argv[1]));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, (const struct sockaddr*)&sa, sizeof sa) != 0 || listen(fd, 16) != 0) {
    perror("floor_listen");
    return 1;
  }
  const int c = accept(fd, NULL, NULL);
  if (c >= 0) close(c);
  close(fd);
  return 0;
}
