/* The least a helper could do for a session's first two requests, as the floor beside the real helper's
 * cold start: connect to the app's socket, then answer each input line that carries an id with the next
 * line of a reply file (the real helper's own replies), byte for byte, until the input ends.
 *
 *   mcp-floor REPLIES   (the socket is TARNWELL_MCP_SOCKET)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* path = getenv("TARNWELL_MCP_SOCKET");
    if (path == NULL || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return 1;
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    if (descriptor < 0 || connect(descriptor, (struct sockaddr*)&address, sizeof address) != 0) return 1;

    FILE* replies = fopen(argv[1], "r");
    if (replies == NULL) return 1;
    char* request = NULL;
    size_t requestSize = 0;
    char* reply = NULL;
    size_t replySize = 0;
    while (getline(&request, &requestSize, stdin) > 0) {
        if (strstr(request, "\"id\"") == NULL) continue;
        ssize_t length = getline(&reply, &replySize, replies);
        if (length <= 0) break;
        if (write(STDOUT_FILENO, reply, (size_t)length) != length) break;
    }
    close(descriptor);
    return 0;
}
