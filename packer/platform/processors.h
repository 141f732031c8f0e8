/* ******************************************************************
 * processors.h — how many processors the packer may run on.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_PLATFORM_PROCESSORS_H
#define TOLBEK_PACKER_PLATFORM_PROCESSORS_H

/* The processors this process may run on (its affinity: taskset, a
 * container's cpuset, a job object), not every processor the machine
 * has, since more workers than that only take turns. At least 1. */
int usable_processor_count(void);

#endif
