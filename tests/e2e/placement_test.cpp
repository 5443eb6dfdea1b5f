/* /affinity and /node as the program meets them: the CPUs it may run on, as
 * the kernel lists them for it (what taskset -p shows), and the policy of its
 * memory; the refusal, with exit code 1, of what the machine cannot honour;
 * start kept to some CPUs by taskset, and a machine of two NUMA nodes (a
 * topology of the test's own, in a mount namespace of its own). */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "documents.h"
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

/* How start is given the program: by its DOS name, by a bare name that only
 * the Unix PATH has (both the direct route), or as the application of a
 * document (the shell route, which has no start-up record). */
enum route { by_name, bare_name, document };

const char *route_name(route r) { return r == by_name ? "" : r == bare_name ? " (bare name)" : " (document)"; }

struct refusal {
    std::vector<std::string> args;
    route how;
    std::string hint;
};

class Placement : public ::testing::Test {
protected:
    probe_files files;
    document_desktop desktop;
    std::string probe = dos_name(probe_exe());

    /* The report of the probe, however it was started. */
    std::string report(route how) const { return how == document ? desktop.report : files.report; }

    /* start with the options, /b and /wait, then the program as how says;
     * through, when given, runs start (taskset, a namespace of its own). */
    run_result start(std::vector<std::string> args, route how = by_name, std::vector<std::string> through = {})
    {
        args.insert(args.end(), {"/b", "/wait", how == by_name ? probe : how == bare_name ? "probe" : dos_name(desktop.notes)});
        run_options o = files.probe_env();
        o.unset_env = {"KIVODEBUG"};
        std::string dir = probe_exe().substr(0, probe_exe().rfind('/'));
        o.set_env.push_back("PATH=" + dir + ":/usr/bin:/bin");
        if (how == document)
            desktop.apply(o);
        o.cwd = files.tmp.path;
        unlink(report(how).c_str());
        if (through.empty())
            return run_start(args, o);
        through.push_back(start_exe());
        through.insert(through.end(), args.begin(), args.end());
        std::string program = through[0].find('/') == std::string::npos ? machine_program(through[0]) : through[0];
        return run(program, std::vector<std::string>(through.begin() + 1, through.end()), o);
    }
    probe_report seen(route how) const { return read_probe(report(how)); }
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
        route how;
        std::set<unsigned> cpus;
        const char *mempolicy; /* NULL: as ours */
    } cases[] = {
        {{"/affinity", mask_of(one)}, by_name, one, NULL},
        {{"/affinity", mask_of(two).substr(2)}, by_name, two, NULL},
        {{"/AFFINITY", mask_of(two)}, bare_name, two, NULL},
        {{"/AFFINITY", mask_of(two)}, document, two, NULL},
        {{"/node", "0"}, by_name, node0, "prefer:0"},
        {{"/node", "0"}, bare_name, node0, "prefer:0"},
        /* the shell takes no start-up record: the CPUs reach the application, the memory node cannot */
        {{"/node", "0"}, document, node0, NULL},
        /* the mask numbers the node's CPUs from 0: the bit of its first CPU that we may run on */
        {{"/min", "/node", "0", "/affinity", first_of_node0.mask}, by_name, first_of_node0.cpus, "prefer:0"},
    };
    for (auto &c : cases) {
        std::string what = c.args[0] + " " + c.args[1] + route_name(c.how);
        if (c.cpus.empty() || !std::includes(ours.begin(), ours.end(), c.cpus.begin(), c.cpus.end())) {
            ADD_FAILURE() << what << ": node 0 has no CPU of ours to test with";
            continue;
        }
        run_result r = start(c.args, c.how);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        probe_report p = seen(c.how);
        EXPECT_EQ(numbers_of(p.get("cpus")), c.cpus) << what << ": " << p.get("cpus");
        if (memory_shown) {
            EXPECT_EQ(p.get("mempolicy"), c.mempolicy ? c.mempolicy : "default") << what;
        }
    }
    /* Without the options the program has our CPUs. */
    ASSERT_EQ(start({}).status, 0);
    EXPECT_EQ(numbers_of(seen(by_name).get("cpus")), ours);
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
        {{"/affinity", "zz"}, by_name,
         "err:start:settle_placement L\"zz\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", "0x"}, document,
         "err:start:settle_placement L\"0x\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", too_wide}, bare_name,
         "err:start:settle_placement L\"" + too_wide + "\" is no affinity mask: a hexadecimal number of at most " + bits +
             " bits, as taskset takes it (3: CPUs 0 and 1)"},
        {{"/affinity", "0"}, by_name,
         "err:start:settle_placement the affinity mask L\"0\" names no CPU: bit n is CPU n (3: CPUs 0 and 1)"},
        {{"/node", "one"}, by_name,
         "err:start:settle_placement L\"one\" is no NUMA node: a decimal number, 0 to " + highest + " here"},
        {{"/node", std::to_string(highest_node() + 1)}, document,
         "err:start:settle_placement this machine has no NUMA node " + std::to_string(highest_node() + 1) +
             ": its nodes are 0 to " + highest},
    };
    std::string mask_outside = mask_of({outside});
    std::string past_node0 = mask_of({(unsigned)node0});
    if (outside < mask_bits()) {
        for (route how : {by_name, bare_name, document})
            all.push_back({{"/affinity", mask_outside}, how,
                           "err:start:hint_placement_failure the CPUs of mask " + mask_outside +
                               " are not all among those start may run on, mask " + own_mask});
    }
    if (node0 < mask_bits())
        all.push_back({{"/node", "0", "/affinity", past_node0}, by_name,
                       "err:start:settle_placement the affinity mask L\"" + past_node0 +
                           "\" names no CPU of NUMA node 0: with /node it numbers the node's " +
                           std::to_string(node0) + " CPUs from 0"});
    for (auto &c : all) {
        std::string what = c.args[0] + " " + c.args[1] + route_name(c.how);
        run_result r = start(c.args, c.how);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, invalid) << what;
        EXPECT_EQ(hint_of(r.err), c.hint) << what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
        EXPECT_EQ(access(report(c.how).c_str(), F_OK), -1) << what << ": the program ran";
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

/* Kept to some of our CPUs by taskset, start gives /node the node's CPUs
 * that it may run on, /affinity numbers all of the node's, and a CPU outside
 * is refused, on each route. */
TEST_F(Placement, UnderTasksetTheNodeTakesTheCpusStartMayRunOn)
{
    std::set<unsigned> ours = our_cpus(), node0;
    std::vector<unsigned> low(ours.begin(), ours.end());
    if (low.size() < 3 || low[2] >= mask_bits())
        GTEST_SKIP() << "needs three CPUs of ours below " << mask_bits();
    for (unsigned c : node0_cpus())
        node0.insert(c);
    /* the second and third of ours: the first is outside */
    std::set<unsigned> kept = {low[1], low[2]};
    if (!node0.count(low[1]))
        GTEST_SKIP() << "CPU " << low[1] << " is not on node 0";
    std::vector<std::string> taskset = {"taskset", "-c", std::to_string(low[1]) + "," + std::to_string(low[2])};
    std::set<unsigned> node0_kept;
    for (unsigned c : kept)
        if (node0.count(c))
            node0_kept.insert(c);
    unsigned index = (unsigned)std::distance(node0.begin(), node0.find(low[1]));

    struct {
        std::vector<std::string> args;
        route how;
        std::set<unsigned> cpus;
    } cases[] = {
        {{"/node", "0"}, by_name, node0_kept},
        {{"/node", "0"}, bare_name, node0_kept},
        {{"/node", "0"}, document, node0_kept},
        {{"/affinity", mask_of(kept)}, bare_name, kept},
        {{"/node", "0", "/affinity", mask_of({index})}, by_name, {low[1]}},
    };
    for (auto &c : cases) {
        std::string what = c.args[0] + " " + c.args[1] + route_name(c.how);
        run_result r = start(c.args, c.how, taskset);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(numbers_of(seen(c.how).get("cpus")), c.cpus) << what;
    }
    for (route how : {by_name, document}) {
        run_result r = start({"/affinity", mask_of({low[0]})}, how, taskset);
        EXPECT_EQ(r.status, 1) << route_name(how);
        EXPECT_EQ(r.out, invalid);
        EXPECT_EQ(hint_of(r.err), "err:start:hint_placement_failure the CPUs of mask " + mask_of({low[0]}) +
                                      " are not all among those start may run on, mask " + mask_of(kept))
            << route_name(how);
    }
}

/* A machine of two NUMA nodes, as sysfs lists them to start: a tmpfs of the
 * test's own over /sys/devices/system/node in a private mount namespace, our
 * CPUs split between the nodes. */
TEST_F(Placement, OnTwoNodesTheNodeAndTheMaskWithinItAreTheNodes)
{
    std::vector<unsigned> cpus;
    for (unsigned c : our_cpus())
        if (c < mask_bits())
            cpus.push_back(c);
    if (cpus.size() < 4)
        GTEST_SKIP() << "needs four CPUs of ours below " << mask_bits();
    std::vector<unsigned> first(cpus.begin(), cpus.begin() + cpus.size() / 2),
        second(cpus.begin() + cpus.size() / 2, cpus.end());
    auto list = [](const std::vector<unsigned> &v) {
        std::string s;
        for (unsigned c : v)
            s += (s.empty() ? "" : ",") + std::to_string(c);
        return s;
    };
    const std::string nodes = "/sys/devices/system/node";
    const std::string topology = "mount -t tmpfs kivo-nodes " + nodes + " || exit 99; mkdir " + nodes + "/node0 " +
                                 nodes + "/node1 && echo 0-1 > " + nodes + "/online && echo " + list(first) + " > " +
                                 nodes + "/node0/cpulist && echo " + list(second) + " > " + nodes +
                                 "/node1/cpulist && exec \"$@\"";
    auto two_nodes = [&](std::vector<std::string> before) {
        before.insert(before.end(), {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", topology,
                                     "sh"});
        return before;
    };
    {
        run_result r = start({"/node", "1"}, by_name, two_nodes({}));
        if (r.status == 99 || (r.status != 0 && r.out.empty() && seen(by_name).records.empty()))
            GTEST_SKIP() << "no mount namespace of our own (root, unshare and mount needed): " << r.err;
    }
    std::set<unsigned> node1(second.begin(), second.end());
    struct {
        std::vector<std::string> through;
        std::vector<std::string> args;
        route how;
        std::set<unsigned> cpus;
    } cases[] = {
        {{}, {"/node", "1"}, by_name, node1},
        {{}, {"/node", "1"}, bare_name, node1},
        {{}, {"/node", "1"}, document, node1},
        /* the mask counts the node's CPUs from 0 */
        {{}, {"/node", "1", "/affinity", "1"}, by_name, {second[0]}},
        {{}, {"/node", "1", "/affinity", "2"}, bare_name, {second[1]}},
        {{}, {"/affinity", "2", "/node", "1"}, document, {second[1]}},
        /* kept to one of the node's CPUs, start gives the node that one */
        {{"taskset", "-c", std::to_string(second[0]) + "," + std::to_string(first[0])}, {"/node", "1"}, by_name,
         {second[0]}},
    };
    for (auto &c : cases) {
        std::string what = c.args[0] + " " + c.args[1] + route_name(c.how) + (c.through.empty() ? "" : " under taskset");
        run_result r = start(c.args, c.how, two_nodes(c.through));
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        /* the shell takes no memory node, and on a machine of several that is said */
        EXPECT_EQ(hint_of(r.err), c.how == document ? "err:start:say_where_the_shell_placed what the shell started runs "
                                                      "on the CPUs of NUMA node 1, its memory where the system puts "
                                                      "it: only a program started directly takes its memory from the "
                                                      "node first"
                                                    : "")
            << what;
        EXPECT_EQ(numbers_of(seen(c.how).get("cpus")), c.cpus) << what;
    }

    std::vector<refusal> refused = {
        {{"/node", "2"}, by_name, "err:start:settle_placement this machine has no NUMA node 2: its nodes are 0 to 1"},
        {{"/node", "1", "/affinity", mask_of({(unsigned)second.size()})}, bare_name,
         "err:start:settle_placement the affinity mask L\"" + mask_of({(unsigned)second.size()}) +
             "\" names no CPU of NUMA node 1: with /node it numbers the node's " + std::to_string(second.size()) +
             " CPUs from 0"},
    };
    for (auto &c : refused) {
        run_result r = start(c.args, c.how, two_nodes({}));
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, invalid);
        EXPECT_EQ(hint_of(r.err), c.hint);
    }
    /* kept to the other node's CPUs */
    run_result r = start({"/node", "1"}, document, two_nodes({"taskset", "-c", list(first)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, invalid);
    EXPECT_EQ(hint_of(r.err), "err:start:settle_placement NUMA node 1 has no CPU that start may run a program on");
}

} // namespace
