// TarvComp: compiles a song text.
int main() { return 1; }
