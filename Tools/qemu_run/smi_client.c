/*
 * smi-client: the Linux guest's caller of the processor service at OS
 * runtime. Built static (clang -static) by linux_guest.py into the initramfs
 * and run by /init after the SMBIOS readout.
 *
 * It finds the mailbox through its OEM SMBIOS structure in
 * /sys/firmware/dmi/tables/DMI, maps the reserved page through /dev/mem
 * (O_SYNC: uncached, as the firmware's reserved memory is), raises SMIs by
 * writing the APM control port 0xB2 (ioperm; the kernel has no /dev/port)
 * and waits, bounded, for the handler's answer signature: the SMI is taken
 * at an instruction boundary after the port write, not at the write itself.
 *
 * Steps: sockets 0, 1, 2 and 255; an SMI without a request signature (no
 * answer may come); malformed requests (a record length past
 * the page, an unknown command) each followed by a good one; socket 1 ten
 * thousand times, each beside an empty request, both timed with the TSC;
 * the type 4 structures of the OS-visible SMBIOS table overwritten (the
 * table mapped without O_SYNC: the kernel maps it write-back) and socket 1
 * again. Every fact is one "@@LINUX SMI-..." line on the console (formats:
 * Platform/Qemu/Shared/MarkedLines.h).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "ProcessorMailbox.h"

#define MARK "@@LINUX "
#define RECORD_LENGTH 64
#define SIZE_FILL 0xBEEF
#define REPEATS 10000
#define ANSWER_WAIT_NS 2000000000LL

static volatile uint8_t *mailbox;
static uint8_t apm_value = PROCESSOR_MAILBOX_APM_VALUE;
static uint32_t last_serial;
static int serial_gaps;

struct answer {
    int answered;
    uint64_t status;
    uint16_t size;
    uint16_t extract_count;
    uint32_t serial;
    uint64_t record_place;
    uint8_t record_smram;
    uint8_t extract[PROCESSOR_MAILBOX_EXTRACT_ENTRIES * PROCESSOR_MAILBOX_EXTRACT_STRIDE];
    uint8_t record[RECORD_LENGTH];
    uint64_t ticks;
};

static uint64_t rdtsc(void)
{
    uint32_t lo, hi;
    __asm__ volatile("lfence; rdtsc; lfence" : "=a"(lo), "=d"(hi)::"memory");
    return ((uint64_t)hi << 32) | lo;
}

static int64_t now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static uint64_t get(const volatile uint8_t *p, size_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = (value << 8) | p[offset + i];
    return value;
}

static void put(volatile uint8_t *p, size_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; i++)
        p[offset + i] = (uint8_t)(value >> (8 * i));
}

static void hex(const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; i++)
        printf("%02x", bytes[i]);
}

/* One request: the record (when any), the header, the signature last, the SMI; then the bounded wait.
 * With a signature other than the request's the handler must leave the page alone. */
static void request_signed(uint32_t signature, int64_t wait_ns, uint32_t command, uint32_t length,
                           const uint8_t *record, size_t record_bytes, struct answer *a)
{
    memset(a, 0, sizeof(*a));
    for (size_t i = PROCESSOR_MAILBOX_STATUS; i < PROCESSOR_MAILBOX_RECORD_IN; i++)
        mailbox[i] = 0;
    for (size_t i = 0; i < RECORD_LENGTH; i++)
        mailbox[PROCESSOR_MAILBOX_RECORD_OUT + i] = 0;
    for (size_t i = 0; i < record_bytes; i++)
        mailbox[PROCESSOR_MAILBOX_RECORD_IN + i] = record[i];
    put(mailbox, PROCESSOR_MAILBOX_COMMAND, command, 4);
    put(mailbox, PROCESSOR_MAILBOX_LENGTH, length, 4);
    put(mailbox, PROCESSOR_MAILBOX_SIZE_IN, SIZE_FILL, 2);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    put(mailbox, PROCESSOR_MAILBOX_SIGNATURE, signature, 4);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    uint64_t start = rdtsc();
    outb(apm_value, PROCESSOR_MAILBOX_APM_PORT);
    int64_t deadline = 0;
    for (uint64_t spin = 0;; spin++) {
        if (get(mailbox, PROCESSOR_MAILBOX_SIGNATURE, 4) == PROCESSOR_MAILBOX_ANSWER_SIGNATURE) {
            a->ticks = rdtsc() - start;
            a->answered = 1;
            break;
        }
        if ((spin & 0xFF) == 0) {
            int64_t t = now_ns();
            if (deadline == 0)
                deadline = t + wait_ns;
            else if (t > deadline)
                break;
        }
    }
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (!a->answered)
        return;
    a->status = get(mailbox, PROCESSOR_MAILBOX_STATUS, 8);
    a->size = (uint16_t)get(mailbox, PROCESSOR_MAILBOX_SIZE_OUT, 2);
    a->extract_count = (uint16_t)get(mailbox, PROCESSOR_MAILBOX_EXTRACT_COUNT, 2);
    a->serial = (uint32_t)get(mailbox, PROCESSOR_MAILBOX_SERIAL, 4);
    a->record_place = get(mailbox, PROCESSOR_MAILBOX_RECORD_PLACE, 8);
    a->record_smram = mailbox[PROCESSOR_MAILBOX_RECORD_SMRAM];
    for (size_t i = 0; i < sizeof(a->extract); i++)
        a->extract[i] = mailbox[PROCESSOR_MAILBOX_EXTRACT + i];
    for (size_t i = 0; i < RECORD_LENGTH; i++)
        a->record[i] = mailbox[PROCESSOR_MAILBOX_RECORD_OUT + i];
    /* Each answer's serial follows the last: every SMI reached the handler once. */
    if (last_serial != 0 && a->serial != last_serial + 1)
        serial_gaps++;
    last_serial = a->serial;
}

static void request(uint32_t command, uint32_t length, const uint8_t *record, size_t record_bytes,
                    struct answer *a)
{
    request_signed(PROCESSOR_MAILBOX_REQUEST_SIGNATURE, ANSWER_WAIT_NS, command, length, record, record_bytes, a);
}

static void socket_record(uint8_t *record, uint8_t socket)
{
    memset(record, 0xA5, RECORD_LENGTH);
    record[1] = socket;
}

static void ask_socket(uint8_t socket, struct answer *a)
{
    uint8_t record[RECORD_LENGTH];
    socket_record(record, socket);
    request(PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, record, RECORD_LENGTH, a);
}

static void print_answer(const char *step, uint32_t command, uint32_t length, int socket, const struct answer *a)
{
    printf(MARK "SMI-ANSWER step=%s command=%u length=0x%x socket=%d answered=%d status=0x%llx size=0x%x "
           "serial=%u recordSmram=%u extractCount=%u ticks=%llu record=",
           step, command, length, socket, a->answered, (unsigned long long)a->status, a->size, a->serial,
           a->record_smram, a->extract_count, (unsigned long long)a->ticks);
    hex(a->record, RECORD_LENGTH);
    printf("\n");
    for (int i = 0; i < a->extract_count && i < PROCESSOR_MAILBOX_EXTRACT_ENTRIES; i++) {
        const uint8_t *e = a->extract + i * PROCESSOR_MAILBOX_EXTRACT_STRIDE;
        printf(MARK "SMI-EXTRACT step=%s field=0x%llx size=0x%llx smram=%u caller=%u this=%u class=%u kind=%u "
               "length=%llu string=",
               step, (unsigned long long)get(e, PROCESSOR_MAILBOX_EXTRACT_FIELD, 4),
               (unsigned long long)get(e, PROCESSOR_MAILBOX_EXTRACT_SIZE, 2), e[PROCESSOR_MAILBOX_EXTRACT_IN_SMRAM],
               e[PROCESSOR_MAILBOX_EXTRACT_CALLER], e[PROCESSOR_MAILBOX_EXTRACT_THIS],
               e[PROCESSOR_MAILBOX_EXTRACT_CLASS], e[PROCESSOR_MAILBOX_EXTRACT_KIND],
               (unsigned long long)get(e, PROCESSOR_MAILBOX_EXTRACT_LENGTH, 2));
        if (e[PROCESSOR_MAILBOX_EXTRACT_PRESENT]) {
            const uint8_t *text = e + PROCESSOR_MAILBOX_EXTRACT_STRING;
            size_t n = strnlen((const char *)text, PROCESSOR_MAILBOX_EXTRACT_TEXT_MAX - 1);
            hex(text, n);
        } else {
            printf("-");
        }
        printf("\n");
    }
    fflush(stdout);
}

/* The same answer: status, size word, record and every data-extract call (not the serial or the time). */
static int same_answer(const struct answer *a, const struct answer *b)
{
    return a->answered && b->answered && a->status == b->status && a->size == b->size &&
           a->extract_count == b->extract_count && a->record_smram == b->record_smram &&
           memcmp(a->record, b->record, sizeof(a->record)) == 0 &&
           memcmp(a->extract, b->extract, sizeof(a->extract)) == 0;
}

static int compare_ticks(const void *x, const void *y)
{
    uint64_t a = *(const uint64_t *)x, b = *(const uint64_t *)y;
    return a < b ? -1 : a > b;
}

static void print_cost(const char *kind, uint64_t *ticks, size_t count)
{
    if (count == 0) {
        printf(MARK "SMI-COST kind=%s count=0\n", kind);
        return;
    }
    qsort(ticks, count, sizeof(ticks[0]), compare_ticks);
    printf(MARK "SMI-COST kind=%s count=%zu median=%llu p10=%llu p90=%llu min=%llu max=%llu\n", kind, count,
           (unsigned long long)ticks[count / 2], (unsigned long long)ticks[count / 10],
           (unsigned long long)ticks[count * 9 / 10], (unsigned long long)ticks[0],
           (unsigned long long)ticks[count - 1]);
}

static uint8_t *read_file(const char *path, size_t *length)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    size_t size = 0, room = 4096;
    uint8_t *data = malloc(room);
    size_t n;
    while (data != NULL && (n = fread(data + size, 1, room - size, f)) > 0) {
        size += n;
        if (size == room)
            data = realloc(data, room *= 2);
    }
    fclose(f);
    *length = size;
    return data;
}

/* Next structure of an SMBIOS table after the one at offset p (its strings and double NUL skipped); 0 at the end. */
static size_t next_structure(const uint8_t *table, size_t length, size_t p)
{
    if (p + 4 > length || table[p + 1] < 4 || p + table[p + 1] > length)
        return 0;
    size_t q = p + table[p + 1];
    while (q + 1 < length && (table[q] != 0 || table[q + 1] != 0))
        q++;
    return q + 2 <= length ? q + 2 : 0;
}

static int find_mailbox(uint64_t *address, uint32_t *size)
{
    size_t length = 0;
    uint8_t *table = read_file("/sys/firmware/dmi/tables/DMI", &length);
    int found = 0;
    for (size_t p = 0; table != NULL && p + 4 <= length;) {
        if (table[p] == PROCESSOR_MAILBOX_SMBIOS_TYPE && table[p + 1] >= PROCESSOR_MAILBOX_SMBIOS_LENGTH &&
            p + PROCESSOR_MAILBOX_SMBIOS_LENGTH <= length &&
            get(table + p, 4, 4) == PROCESSOR_MAILBOX_SMBIOS_SIGNATURE) {
            *address = get(table + p, 8, 8);
            *size = (uint32_t)get(table + p, 0x10, 4);
            apm_value = table[p + 0x14];
            found = 1;
            break;
        }
        if (table[p] == 127)
            break;
        size_t next = next_structure(table, length, p);
        if (next == 0)
            break;
        p = next;
    }
    free(table);
    return found;
}

/* Overwrites the formatted area (after the header) and the strings of every type 4 structure in the
 * table the firmware published, through /dev/mem. Returns the count, or -errno. */
static int overwrite_type4(void)
{
    size_t length = 0;
    uint8_t *entry = read_file("/sys/firmware/dmi/tables/smbios_entry_point", &length);
    uint64_t address;
    size_t table_length;
    if (entry == NULL)
        return -ENOENT;
    if (length >= 0x18 && memcmp(entry, "_SM3_", 5) == 0) {
        address = get(entry, 0x10, 8);
        table_length = (size_t)get(entry, 0x0C, 4);
    } else if (length >= 0x1F && memcmp(entry, "_SM_", 4) == 0) {
        address = get(entry, 0x18, 4);
        table_length = (size_t)get(entry, 0x16, 2);
    } else {
        free(entry);
        return -EINVAL;
    }
    free(entry);
    /* No O_SYNC: the kernel maps the table write-back, and an uncached mapping would conflict. */
    int fd = open("/dev/mem", O_RDWR);
    if (fd < 0)
        return -errno;
    uint64_t base = address & ~0xFFFULL;
    size_t span = (size_t)(address - base) + table_length;
    uint8_t *map = mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)base);
    close(fd);
    if (map == MAP_FAILED)
        return -errno;
    volatile uint8_t *table = map + (address - base);
    int count = 0;
    for (size_t p = 0; p + 4 <= table_length;) {
        size_t next = next_structure((const uint8_t *)table, table_length, p);
        if (table[p] == 4) {
            printf(MARK "SMI-TYPE4 handle=0x%04llx before=", (unsigned long long)get(table, p + 2, 2));
            hex((const uint8_t *)table + p, (next ? next : table_length) - p);
            for (size_t i = p + 4; i < p + table[p + 1]; i++)
                table[i] = 0x5A;
            for (size_t i = p + table[p + 1]; next != 0 && i + 2 < next; i++)
                if (table[i] != 0)
                    table[i] = 'X';
            printf(" after=");
            hex((const uint8_t *)table + p, (next ? next : table_length) - p);
            printf("\n");
            count++;
        }
        if (table[p] == 127 || next == 0)
            break;
        p = next;
    }
    munmap(map, span);
    return count;
}

int main(void)
{
    uint64_t address = 0;
    uint32_t size = 0;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (!find_mailbox(&address, &size)) {
        printf(MARK "SMI-MAILBOX found=0\n");
        printf(MARK "SMI-DONE status=0\n");
        return 0;
    }
    printf(MARK "SMI-MAILBOX found=1 address=0x%llx size=0x%x apm=0x%x\n", (unsigned long long)address, size,
           apm_value);
    if (size < PROCESSOR_MAILBOX_SIZE) {
        printf(MARK "SMI-DONE status=1 error=mailbox-size\n");
        return 1;
    }
    /* Both accesses are asked for first and reported together: kernel lockdown (Secure Boot) refuses a
     * program /dev/mem and port I/O alike, and the report names each refusal. */
    int fd = open("/dev/mem", O_RDWR | O_SYNC);
    int mem_errno = fd < 0 ? errno : 0;
    int port_errno = ioperm(PROCESSOR_MAILBOX_APM_PORT, 1, 1) != 0 ? errno : 0;
    printf(MARK "SMI-ACCESS devmem=%d ioperm=%d\n", mem_errno, port_errno);
    if (fd < 0) {
        printf(MARK "SMI-DONE status=1 error=open-dev-mem errno=%d\n", mem_errno);
        return 1;
    }
    void *map = mmap(NULL, PROCESSOR_MAILBOX_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)address);
    close(fd);
    if (map == MAP_FAILED) {
        printf(MARK "SMI-DONE status=1 error=mmap-mailbox errno=%d\n", errno);
        return 1;
    }
    mailbox = map;
    if (port_errno != 0) {
        printf(MARK "SMI-DONE status=1 error=ioperm errno=%d\n", port_errno);
        return 1;
    }
    int64_t clock_start = now_ns();
    uint64_t tsc_start = rdtsc();

    static const uint8_t sockets[] = {0, 1, 2, 255};
    struct answer a, first, b;
    char step[32];
    for (size_t i = 0; i < sizeof(sockets); i++) {
        ask_socket(sockets[i], &a);
        snprintf(step, sizeof(step), "socket-%u", sockets[i]);
        print_answer(step, PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, sockets[i], &a);
    }

    /* Malformed requests, each followed by a good one. The long record length is refused before any record
     * byte is read; the record area holds a socket 1 record all the same. */
    uint8_t record[RECORD_LENGTH];
    socket_record(record, 1);
    /* An SMI with a good request in the page but no request signature: nothing may answer it (waited for
     * 100 ms, some thousand times an answer's round trip). */
    request_signed(0, 100000000LL, PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, record, RECORD_LENGTH, &a);
    print_answer("no-request", PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, 1, &a);
    request(PROCESSOR_MAILBOX_COMMAND_FILL, PROCESSOR_MAILBOX_SIZE, record, RECORD_LENGTH, &a);
    print_answer("past-page", PROCESSOR_MAILBOX_COMMAND_FILL, PROCESSOR_MAILBOX_SIZE, 1, &a);
    ask_socket(1, &a);
    print_answer("after-past-page", PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, 1, &a);
    request(0x7, RECORD_LENGTH, record, RECORD_LENGTH, &a);
    print_answer("unknown-command", 0x7, RECORD_LENGTH, 1, &a);
    ask_socket(1, &a);
    print_answer("after-unknown-command", PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, 1, &a);

    /* Socket 1 ten thousand times, each beside an empty request; both timed. */
    static uint64_t empty_ticks[REPEATS], service_ticks[REPEATS];
    size_t empties = 0, services = 0, identical = 0;
    long first_difference = -1;
    int64_t repeat_start = now_ns();
    ask_socket(1, &first);
    for (long n = 0; n < REPEATS; n++) {
        request(PROCESSOR_MAILBOX_COMMAND_EMPTY, 0, NULL, 0, &b);
        if (b.answered && b.status == 0)
            empty_ticks[empties++] = b.ticks;
        ask_socket(1, &a);
        if (a.answered)
            service_ticks[services++] = a.ticks;
        if (same_answer(&a, &first))
            identical++;
        else if (first_difference < 0) {
            first_difference = n;
            print_answer("repeat-difference", PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, 1, &a);
        }
        if (!a.answered || !b.answered)
            break;
    }
    printf(MARK "SMI-REPEAT count=%d identical=%zu firstDifference=%ld serialGaps=%d ms=%lld\n", REPEATS, identical,
           first_difference, serial_gaps, (long long)((now_ns() - repeat_start) / 1000000));

    /* The OS-visible table changed under the service: its answer comes from SMRAM. */
    int overwritten = overwrite_type4();
    printf(MARK "SMI-OVERWRITE type4=%d\n", overwritten);
    ask_socket(1, &a);
    print_answer("after-type4", PROCESSOR_MAILBOX_COMMAND_FILL, RECORD_LENGTH, 1, &a);

    uint64_t tsc_end = rdtsc();
    int64_t clock_end = now_ns();
    print_cost("empty", empty_ticks, empties);
    print_cost("service", service_ticks, services);
    printf(MARK "SMI-TSC ticks=%llu ns=%lld end=%llu\n", (unsigned long long)(tsc_end - tsc_start),
           (long long)(clock_end - clock_start), (unsigned long long)tsc_end);
    printf(MARK "SMI-DONE status=0\n");
    return 0;
}
