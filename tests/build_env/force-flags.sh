#!/bin/sh
# A compiler "wrapper" that appends $FORCE_CXXFLAGS after every other flag,
# to reach the build script's check of the object with what a flag of its
# own would otherwise undo.
exec "$@" $FORCE_CXXFLAGS
