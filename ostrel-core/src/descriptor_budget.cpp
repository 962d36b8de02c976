#include "descriptor_budget.h"

#include <algorithm>
#include <climits>
#include <sys/resource.h>

int DescriptorBudget::limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY || files.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return int(files.rlim_cur);
}

int DescriptorBudget::share(int divisor, int floor) { return std::max(limit() / std::max(divisor, 1), floor); }
