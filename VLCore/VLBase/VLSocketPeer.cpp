/*
 * Reads the peer's credentials from the kernel and treats a negative descriptor or failed read as
 * another user.
 */
#include "VLSocketPeer.h"

#include <sys/socket.h>
#include <unistd.h>

bool VLPeerIsSameUser(int socketDescriptor)
{
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (socketDescriptor < 0 || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof(peer))
        return false;
    return peer.uid == ::getuid();
}
