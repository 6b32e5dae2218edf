/* The hand-off's floor: the least a program can do to hand a path to a running companion.
 *
 *   floor_handoff PORT PATH
 *       connects to 127.0.0.1:PORT, sends the open request a second start sends for PATH (the
 *       same bytes: GET /plix/open?path=..., Host, Connection: close), reads the reply until its
 *       status line is whole, as the second start does, and exits 0 when it was a 200.
 *
 * PATH is sent as given, so the caller passes it absolute. bench/run times this with exit_timer,
 * taking turns with the companion's own second start; the ratio of the two is what the start-up
 * costs over the exchange itself. Plain C with libc alone, so nothing runs before main but the
 * loader. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* A query value as the companion escapes it: unreserved bytes as they are, space as '+', any
 * other byte as %XX in upper case. */
static size_t query_escape(const char* in, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  size_t n = 0;
  for (const unsigned char* p = (const unsigned char*)in; *p; ++p) {
    const unsigned char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out[n++] = (char)c;
    } else if (c == ' ') {
      out[n++] = '+';
    } else {
      out[n++] = '%';
      out[n++] = hex[c >> 4];
      out[n++] = hex[c & 15];
    }
  }
  return n;
}

int main(int argc, char** argv) {
  if (argc != 3 || strlen(argv[2]) > 4096) {
    fputs("usage: floor_handoff PORT PATH\n", stderr);
    return 2;
  }
  const int port = atoi(argv[1]);
  char request[4096 * 3 + 256];
  int n = snprintf(request, sizeof request, "GET /plix/open?path=");
  n += (int)query_escape(argv[2], request + n);
  n += snprintf(request + n, sizeof request - (size_t)n,
                " HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", port);

  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&sa, sizeof sa) != 0) {
    perror("floor_handoff: connect");
    return 1;
  }
  for (int sent = 0; sent < n;) {
    const ssize_t w = write(fd, request + sent, (size_t)(n - sent));
    if (w <= 0) {
      perror("floor_handoff: write");
      return 1;
    }
    sent += (int)w;
  }
  /* Read until the status line is whole, which is all the companion's own client reads. */
  char head[1024];
  size_t kept = 0;
  while (kept < sizeof head - 1 && memchr(head, '\n', kept) == NULL) {
    const ssize_t r = read(fd, head + kept, sizeof head - 1 - kept);
    if (r <= 0) {
      perror("floor_handoff: read");
      return 1;
    }
    kept += (size_t)r;
  }
  close(fd);
  return kept >= 13 && strncmp(head, "HTTP/1.1 200 ", 13) == 0 ? 0 : 1;
}
