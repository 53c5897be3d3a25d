// Frames the server's replies: every line feed ends one reply (a carriage
// return right before it ends the line with it), and whatever follows the
// last line feed waits for the next chunk. A reply longer than the line
// buffer (line end included) is refused.
#pragma once

#include <cstddef>
#include <string>

namespace callfetch {

class ReplyFramer
{
public:
    static constexpr std::size_t MaxLine = 1024;

    enum Result { LineReady, NeedMore, TooLong };

    // Adds a chunk. TooLong when a reply in the buffer, or the unfinished
    // rest, exceeds MaxLine bytes; the framer is then unusable.
    Result add(const char *bytes, std::size_t count);
    bool hasLine() const;
    // The oldest complete reply without its line end.
    std::string takeLine();
    std::size_t pendingBytes() const { return m_buffer.size() - m_start; }

private:
    std::string m_buffer;
    std::size_t m_start = 0; // first byte not yet taken
    std::size_t m_checked = 0; // bytes already checked for over-long lines
    bool m_failed = false;
};

} // namespace callfetch
