// Cases that test the layers below the page-fault handler count the kernel's page faults
// and have every one refused, as if nothing were mapped in the VM system's maps.
#pragma once
#include "uvm/uvm_extern.h"

struct FaultCall { struct vm_map *map; vaddr_t va; int access; };
extern int fault_calls;
extern int fault_calls_passed;	/* faults handed to the real handler */
extern FaultCall last_fault;
extern bool fault_recording;

// While one lives, faults are recorded and answered EFAULT; otherwise they go to the
// real handler.
struct RecordFaults {
	RecordFaults() { fault_recording = true; }
	~RecordFaults() { fault_recording = false; }
	RecordFaults(const RecordFaults &) = delete;
	RecordFaults &operator=(const RecordFaults &) = delete;
};
