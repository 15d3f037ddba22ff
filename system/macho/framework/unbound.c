/* What an entry of libKivAPI.so runs until the application hands it an
   address: calling on would jump nowhere, so it names itself and aborts. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

__attribute__((visibility("hidden"), noreturn)) void kivapi_unbound(const char *name)
{
    static const char tail[] = " is not bound\n";
    char line[128];
    size_t n = strlen(name);
    if (n > sizeof line - sizeof tail)
        n = sizeof line - sizeof tail;
    memcpy(line, name, n);
    memcpy(line + n, tail, sizeof tail - 1);
    ssize_t r = write(2, line, n + sizeof tail - 1);
    (void)r;
    abort();
}
