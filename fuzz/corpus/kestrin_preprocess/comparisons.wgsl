#if N >= 3
a
#else if S == -2
b
#else ifndef F
c
#else
d
#endif
