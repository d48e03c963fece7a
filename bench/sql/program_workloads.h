// The program's own statements as SQL workloads (see program_workloads.cpp).
#pragma once

#include <string>

namespace brask::bench {

// Makes a program folder under dir with companies companies and as many
// contacts, runs each program workload whose name contains filter (all
// when empty) runs times and prints its times.
void RunProgramWorkloads(const std::string& dir, int companies, int runs, const std::string& filter);

}  // namespace brask::bench
