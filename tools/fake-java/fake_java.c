/* A stand-in for the game's Java runtime: prints what it was started with, so a launch can be seen.
 * Installed as <jre>/bin/java by the demo and the tests. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void print_env(const char* name) {
    const char* value = getenv(name);
    printf("env %s=%s\n", name, value ? value : "(unset)");
}

int main(int argc, char** argv) {
    printf("java started as %s\n", argv[0]);
    for (int i = 1; i < argc; ++i) printf("arg %d: %s\n", i, argv[i]);
    print_env("HOME");
    print_env("TMPDIR");
    print_env("INSIDE_NORROW_SANDBOX");
    print_env("TARN_DEMO_PROBE");

    /* TARN_DEMO_PROBE names a file inside the instance folder that the game should be able to read.
     */
    const char* probe = getenv("TARN_DEMO_PROBE");
    if (probe) {
        FILE* f = fopen(probe, "r");
        printf("probe %s: %s\n", probe, f ? "readable" : "not readable");
        if (f) fclose(f);
    }
    char stdin_byte;
    printf("stdin: %s\n", read(0, &stdin_byte, 1) == 0 ? "end of file" : "has data");
    fprintf(stderr, "java: this line went to standard error\n");

    /* TARN_DEMO_HANG keeps the game running until it is killed. */
    if (getenv("TARN_DEMO_HANG")) {
        fflush(stdout);
        for (;;) pause();
    }

    /* TARN_DEMO_EXIT sets the exit status, so tests can see it through try-wait. */
    const char* code = getenv("TARN_DEMO_EXIT");
    return code ? atoi(code) : 0;
}
