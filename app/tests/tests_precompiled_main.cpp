// The unit that builds the precompiled header shared by the App tests (see CMakeLists.txt).
int main() { return 0; }
