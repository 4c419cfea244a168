// The floor of a process: a static, fixed-address program that starts and
// ends without doing anything, timed the way the stamp program is.
int main() { return 0; }
