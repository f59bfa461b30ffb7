#pragma once

// What a socket's kernel still holds unsent for its peer, and a close that drops it (or resets a connection to itself).

namespace velmora {

// Bytes written to the socket its peer has not yet acknowledged (SIOCOUTQ);
// -1 when the kernel cannot tell.
int unsent_bytes(int fd);

// Makes the coming close of `fd` drop what it still holds, with a reset
// (SO_LINGER 0), when it holds anything; an empty socket closes as usual.
void drop_unsent_at_close(int fd);

// Whether the connected socket `fd` is connected to itself (a loopback port
// of the ephemeral range with nothing listening can give its client that
// port); if so its coming close resets it, leaving no TIME_WAIT that would
// hold the port against a server starting there.
bool reset_if_connected_to_itself(int fd);

}  // namespace velmora
