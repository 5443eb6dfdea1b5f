/* Linked with every object of the base and nothing else (winapi/CMakeLists.txt): a
 * file of the base that traces, or calls into the layer above it, fails this
 * link by name. */
int main() { return 0; }
