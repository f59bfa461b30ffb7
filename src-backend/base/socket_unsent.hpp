#pragma once

// What a socket's kernel still holds unsent for its peer, and a close that drops it.

namespace velmora {

// Bytes written to the socket its peer has not yet acknowledged (SIOCOUTQ);
// -1 when the kernel cannot tell.
int unsent_bytes(int fd);

// Makes the coming close of `fd` drop what it still holds, with a reset
// (SO_LINGER 0), when it holds anything; an empty socket closes as usual.
void drop_unsent_at_close(int fd);

}  // namespace velmora
