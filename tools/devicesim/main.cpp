#include <cstdio>

// Runs the simulated cloud and devices on loopback and prints where they listen.
int main() {
    std::puts("zumak-devicesim: nothing to serve yet");
    return 0;
}
