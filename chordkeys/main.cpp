// Zithrum: the chord keyboard.
int main() { return 0; }
