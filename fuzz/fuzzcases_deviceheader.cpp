// The chunk headers at the start of a device file: the "ptch" chunk found
// stays within the first 128 bytes and within what was read.
#include "fuzzcases.h"

#include "kiv/project.h"

namespace kivfuzz {

int runDeviceheader(const uint8_t *data, size_t size)
{
    long at = -2;
    const long n = project_deviceheader_read(data, long(size), &at);
    if (n < 0) {
        if (at != -1)
            fail("a failed read gave a length offset");
        return 0;
    }
    if (n > 128 || size_t(n) > size || at != n - 4 || at < 4)
        fail("the ptch header lies outside what was read");
    if (data[at - 4] != 'p' || data[at - 3] != 't' || data[at - 2] != 'c' || data[at - 1] != 'h')
        fail("the chunk found is not ptch");
    return 0;
}

} // namespace kivfuzz
