/* /affinity and /node as the program meets them: the CPUs it may run on, as
 * the kernel lists them for it (what taskset -p shows), and the policy of its
 * memory; and the refusal, with exit code 1, of what the machine cannot honour. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "help_text.h"

using namespace e2e;

namespace {

/* A kernel list of numbers, "0-3,8". */
std::set<unsigned> numbers_of(const std::string &list)
{
    std::set<unsigned> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty())
            continue;
        size_t dash = item.find('-');
        unsigned first = (unsigned)std::stoul(item.substr(0, dash));
        unsigned last = dash == std::string::npos ? first : (unsigned)std::stoul(item.substr(dash + 1));
        for (unsigned n = first; n <= last; n++)
            out.insert(n);
    }
    return out;
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/* The CPUs this test may run on, as start (its child) inherits them. */
std::set<unsigned> our_cpus()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return numbers_of(line.substr(line.find_first_not_of(" \t", 18)));
    return {};
}

/* The CPUs of node 0 as the system lists them: all of ours where it has no NUMA. */
std::set<unsigned> node0_cpus()
{
    if (access("/sys/devices/system/node", F_OK) != 0)
        return our_cpus();
    return numbers_of(first_line("/sys/devices/system/node/node0/cpulist"));
}

unsigned highest_node()
{
    std::set<unsigned> nodes = numbers_of(first_line("/sys/devices/system/node/online"));
    return nodes.empty() ? 0 : *nodes.rbegin();
}

/* The CPUs a mask of start has bits for: KAFFINITY's, 32 in start.exe. */
unsigned mask_bits() { return native_or_start_exe(64u, 32u); }

/* The bits of a mask, as start takes it (hexadecimal). */
std::string mask_of(const std::set<unsigned> &cpus)
{
    unsigned long long mask = 0;
    for (unsigned c : cpus)
        mask |= 1ULL << c;
    char text[32];
    snprintf(text, sizeof(text), "0x%llx", mask);
    return text;
}

/* The lowest CPUs of a set, as many as asked for, within the bits of a mask. */
std::set<unsigned> lowest(const std::set<unsigned> &cpus, size_t count)
{
    std::set<unsigned> out;
    for (unsigned c : cpus)
        if (out.size() < count && c < mask_bits())
            out.insert(c);
    return out;
}

const std::string invalid = start_failure("Invalid parameter.");

/* The one line on stderr, after its thread id. */
std::string hint_of(const std::string &err)
{
    size_t colon = err.find(':');
    std::string line = colon == std::string::npos ? err : err.substr(colon + 1);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

struct refusal {
    std::vector<std::string> args;
    bool shell_route;
    std::string hint;
};

class Placement : public ::testing::Test {
protected:
    probe_files files;
    std::string probe = dos_name(probe_exe());

    /* start with the options, then the probe, by its name (direct route) or
     * bare along PATH, which the shell route finds. */
    run_result start(std::vector<std::string> args, bool shell_route = false)
    {
        args.insert(args.end(), {"/b", "/wait", shell_route ? "probe" : probe});
        run_options o = files.probe_env();
        o.unset_env = {"KIVODEBUG"};
        std::string dir = probe_exe().substr(0, probe_exe().rfind('/'));
        o.set_env.push_back("PATH=" + dir + ":/usr/bin:/bin");
        o.cwd = files.tmp.path;
        return run_start(args, o);
    }
};

TEST_F(Placement, TheProgramRunsOnTheCpusAndNodeAsked)
{
    std::set<unsigned> ours = our_cpus(), one = lowest(ours, 1), two = lowest(ours, 2);
    ASSERT_FALSE(one.empty()) << "no CPU of ours below " << mask_bits();
    std::set<unsigned> node0;
    for (unsigned c : node0_cpus())
        if (ours.count(c))
            node0.insert(c);
    bool memory_shown = access("/proc/self/numa_maps", R_OK) == 0;
    struct {
        std::string mask = "1";
        std::set<unsigned> cpus;
    } first_of_node0;
    unsigned index = 0;
    for (unsigned c : node0_cpus()) {
        if (ours.count(c)) {
            first_of_node0.mask = mask_of({index});
            first_of_node0.cpus = {c};
            break;
        }
        index++;
    }

    struct {
        std::vector<std::string> args;
        bool shell_route;
        std::set<unsigned> cpus;
        const char *mempolicy; /* NULL: as ours */
    } cases[] = {
        {{"/affinity", mask_of(one)}, false, one, NULL},
        {{"/affinity", mask_of(two).substr(2)}, false, two, NULL},
        {{"/AFFINITY", mask_of(two)}, true, two, NULL},
        {{"/node", "0"}, false, node0, "prefer:0"},
        {{"/node", "0"}, true, node0, NULL},
        /* the mask numbers the node's CPUs from 0: the bit of its first CPU that we may run on */
        {{"/min", "/node", "0", "/affinity", first_of_node0.mask}, false, first_of_node0.cpus, "prefer:0"},
    };
    for (auto &c : cases) {
        std::string what = c.args[0] + " " + c.args[1] + (c.shell_route ? " (shell route)" : "");
        if (c.cpus.empty() || !std::includes(ours.begin(), ours.end(), c.cpus.begin(), c.cpus.end())) {
            ADD_FAILURE() << what << ": node 0 has no CPU of ours to test with";
            continue;
        }
        run_result r = start(c.args, c.shell_route);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        probe_report p = read_probe(files.report);
        EXPECT_EQ(numbers_of(p.get("cpus")), c.cpus) << what << ": " << p.get("cpus");
        if (memory_shown) {
            EXPECT_EQ(p.get("mempolicy"), c.mempolicy ? c.mempolicy : "default") << what;
        }
    }
    /* Without the options the program has our CPUs. */
    ASSERT_EQ(start({}).status, 0);
    EXPECT_EQ(numbers_of(read_probe(files.report).get("cpus")), ours);
}

TEST_F(Placement, WhatTheMachineCannotHonourIsRefused)
{
    std::set<unsigned> ours = our_cpus();
    unsigned outside = 0;
    while (outside < mask_bits() && ours.count(outside))
        outside++;
    unsigned long long own = 0;
    for (unsigned c : ours)
        if (c < mask_bits())
            own |= 1ULL << c;
    char own_mask[32];
    snprintf(own_mask, sizeof(own_mask), "0x%llx", own);
    size_t node0 = node0_cpus().size();
    std::string highest = std::to_string(highest_node());
    std::string bits = std::to_string(mask_bits());
    std::string too_wide = std::string(mask_bits() / 4 + 1, '0');
    too_wide[0] = '1';

    std::vector<refusal> all = {
        {{"/affinity", "zz"}, false,
         "err:start:settle_placement L\"zz\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", "0x"}, true,
         "err:start:settle_placement L\"0x\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", too_wide}, false,
         "err:start:settle_placement L\"" + too_wide + "\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", "0"}, false,
         "err:start:settle_placement the affinity mask L\"0\" names no CPU: bit n is CPU n (3: CPUs 0 and 1)"},
        {{"/node", "one"}, false,
         "err:start:settle_placement L\"one\" is no NUMA node: a decimal number, 0 to " + highest + " here"},
        {{"/node", std::to_string(highest_node() + 1)}, true,
         "err:start:settle_placement this machine has no NUMA node " + std::to_string(highest_node() + 1) +
             ": its nodes are 0 to " + highest},
    };
    std::string mask_outside = mask_of({outside});
    std::string past_node0 = mask_of({(unsigned)node0});
    if (outside < mask_bits()) {
        for (bool shell_route : {false, true})
            all.push_back({{"/affinity", mask_outside}, shell_route,
                           "err:start:hint_placement_failure the CPUs of mask " + mask_outside +
                               " are not all among those start may run on, mask " + own_mask});
    }
    if (node0 < mask_bits())
        all.push_back({{"/node", "0", "/affinity", past_node0}, false,
                       "err:start:settle_placement the affinity mask L\"" + past_node0 +
                           "\" names no CPU of NUMA node 0: with /node it numbers the node's " +
                           std::to_string(node0) + " CPUs from 0"});
    for (auto &c : all) {
        std::string what = c.args[0] + " " + c.args[1] + (c.shell_route ? " (shell route)" : "");
        run_result r = start(c.args, c.shell_route);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, invalid) << what;
        EXPECT_EQ(hint_of(r.err), c.hint) << what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
        EXPECT_FALSE(files.reported()) << what << ": the program ran";
    }
}

/* Where the loop reads them, nothing is applied yet: a document or a name the
 * options end before never sees them, and an option error comes first. */
TEST_F(Placement, TheLoopOnlyKeepsTheArguments)
{
    run_options o;
    o.unset_env = {"KIVODEBUG"};
    run_result r = run_start({"/affinity", "zz", "/node", "x", "/?"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, tables::help_text());
    EXPECT_EQ(r.err, "");
}

} // namespace
