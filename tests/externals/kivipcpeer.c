/* A second process for the semaphore, shared-memory and process tests. It
   uses the system calls directly, as any other program would.
     sem NAME          posts the existing semaphore NAME
     shm NAME TEXT     writes TEXT (with its NUL) at the start of segment NAME
     args FILE WORD... writes each further argument on a line of FILE
     wait NAME         waits on the existing semaphore NAME, then ends
   Exit status 0 on success, 2 on failure. */
#include <fcntl.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int post_or_wait(const char *name, int wait)
{
    sem_t *s = sem_open(name, 0);
    if (s == SEM_FAILED)
        return 2;
    int r = wait ? sem_wait(s) : sem_post(s);
    sem_close(s);
    return r == 0 ? 0 : 2;
}

static int write_segment(const char *name, const char *text)
{
    int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0)
        return 2;
    struct stat st;
    size_t n = strlen(text) + 1;
    if (fstat(fd, &st) != 0 || (size_t)st.st_size < n) {
        close(fd);
        return 2;
    }
    char *p = mmap(NULL, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return 2;
    memcpy(p, text, n);
    munmap(p, (size_t)st.st_size);
    return 0;
}

static int write_args(const char *file, int ac, char **av)
{
    FILE *f = fopen(file, "w");
    if (!f)
        return 2;
    for (int i = 0; i < ac; i++)
        fprintf(f, "%s\n", av[i]);
    return fclose(f) == 0 ? 0 : 2;
}

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "sem"))
        return post_or_wait(argv[2], 0);
    if (argc == 3 && !strcmp(argv[1], "wait"))
        return post_or_wait(argv[2], 1);
    if (argc == 4 && !strcmp(argv[1], "shm"))
        return write_segment(argv[2], argv[3]);
    if (argc >= 3 && !strcmp(argv[1], "args"))
        return write_args(argv[2], argc - 3, argv + 3);
    return 2;
}
