// Who is at the other end of a local socket.
#pragma once

// Whether the process connected through a Unix-domain socket runs as this process's
// user (SO_PEERCRED, fixed when the peer connected). False when the credentials cannot be
// read: a server refuses such a peer unread.
bool VLPeerIsSameUser(int socketDescriptor);
