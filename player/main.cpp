// TarvRun: plays a compiled song.
int main() { return 1; }
