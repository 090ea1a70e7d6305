#include <QtTest>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/heap.h"

namespace {

// Set before main, as the client sets it before its first thread starts.
const bool heap_set = (keep_heap_small(), true);

// glibc's own account of its heaps, as XML.
std::string heap_report() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    return report;
}

int heaps(const std::string& report) {
    int count = 0;
    for (size_t at = report.find("<heap nr="); at != std::string::npos;
         at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}

}  // namespace

// The heap's limits, as glibc applies them once the client has set them.
class HeapTest : public QObject {
    Q_OBJECT

  private slots:
    void worker_threads_share_the_one_heap() {
        QVERIFY(heap_set);
        void* held = nullptr;
        std::thread worker([&held] { held = std::malloc(1000); });
        worker.join();
        QVERIFY(held);
        QCOMPARE(heaps(heap_report()), 1);
        std::free(held);
    }

    void large_blocks_go_to_the_system_after_a_larger_one_was_freed() {
        // volatile: the compiler may not leave out a block that nothing reads.
        void* volatile larger = std::malloc(8u << 20);
        std::free(larger);
        const size_t mapped_before = mallinfo2().hblks;
        void* volatile block = std::malloc(256u << 10);
        QCOMPARE(mallinfo2().hblks, mapped_before + 1);
        std::free(block);
        QCOMPARE(mallinfo2().hblks, mapped_before);
    }
};

QTEST_GUILESS_MAIN(HeapTest)
#include "test_heap.moc"
