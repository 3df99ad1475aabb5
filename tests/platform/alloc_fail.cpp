// Asks for more memory than any machine has.
#include <cstdint>
#include <new>

int main(int argc, char**) {
    volatile std::size_t size = SIZE_MAX / 2 + static_cast<std::size_t>(argc);
    char* p = new char[size];
    return p[0];
}
