/* gap-launcher: hands the process's arguments and environment unchanged to the entry point of
 * GAP's shared library and returns its result as the exit status. GAP still needs its root
 * directory, passed with -l as to any GAP kernel. */

/* The one function imported from GAP's library. */
extern int realmain(int argc, char *argv[], char *envp[]);

int main(int argc, char *argv[], char *envp[])
{
    return realmain(argc, argv, envp);
}
