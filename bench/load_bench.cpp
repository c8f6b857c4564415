// Loading an image as the window does at start-up (read and split into lines, descramble,
// find the version stamp) against the least any loader must do: read the file into memory.
// The loader also takes the SHA-256 of the bytes read, for the record; that alone costs many
// reads. It is left out here, so that the figure follows the work done on the text itself.
//
// usage: nr-bench-load IMAGE.sv [--benchmark_... options]

#include "firmware/line_store.h"
#include "firmware/scramble.h"
#include "firmware/version.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

std::string ReadWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    std::string data(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd, data.data() + total, data.size() - total);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(total);
    return data;
}

void ReadFile(benchmark::State& state, const std::filesystem::path& path) {
    for (auto _ : state) {
        std::string data = ReadWholeFile(path);
        benchmark::DoNotOptimize(data.data());
    }
}

void LoadImage(benchmark::State& state, const std::filesystem::path& path) {
    for (auto _ : state) {
        nr::firmware::LineStore store;
        store.LoadFromFile(path);
        nr::firmware::AnTextConv(store);
        std::optional<std::string> version = nr::firmware::FindStampedVersion(store);
        if (!version) {
            state.SkipWithError("the image has no version stamp");
            return;
        }
        benchmark::DoNotOptimize(version->data());
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: nr-bench-load IMAGE.sv [--benchmark_... options]\n";
        return 2;
    }
    const std::filesystem::path image = argv[1];
    benchmark::RegisterBenchmark("read_file", ReadFile, image);
    benchmark::RegisterBenchmark("load_image", LoadImage, image);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
