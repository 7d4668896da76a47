#!/bin/procs script
# run by the kernel through its interpreter line
