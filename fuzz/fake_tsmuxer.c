/* A stand-in for tsMuxeR's probe run, for the probe-report fuzz target: prints
 * probe.report and probe.stderr from the folder of the probed file and exits
 * with the number in probe.exit. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void copy(const char* path, FILE* to) {
    char buf[65536];
    size_t n;
    FILE* f = fopen(path, "rb");
    if (!f)
        return;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        fwrite(buf, 1, n, to);
    fclose(f);
}

int main(int argc, char** argv) {
    char path[4096];
    const char* slash;
    size_t dir;
    int code = 0;
    FILE* f;
    if (argc != 2 || !(slash = strrchr(argv[1], '/')))
        return 1;
    dir = (size_t)(slash - argv[1]);
    if (dir + 16 >= sizeof path)
        return 1;
    memcpy(path, argv[1], dir);
    strcpy(path + dir, "/probe.report");
    copy(path, stdout);
    strcpy(path + dir, "/probe.stderr");
    copy(path, stderr);
    strcpy(path + dir, "/probe.exit");
    if ((f = fopen(path, "r"))) {
        if (fscanf(f, "%d", &code) != 1)
            code = 0;
        fclose(f);
    }
    return code;
}
