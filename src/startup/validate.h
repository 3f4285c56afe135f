#pragma once
// Settings validation: brings the path settings into their canonical form,
// derives the fields that depend on others, clamps `sleep`, decides which
// command templates are in force, and ends the run (status -1) when no usable
// operator identity is set.

// Returns 0, or does not return when `user` is empty or lacks an "@", or
// when the `cacert` bundle cannot be used.
int validateSettings();

// With `tlsverify false`, the line that says so: in the screen log, or on
// standard error for an unattended run.
void warnOfUncheckedCertificates();

// Makes the mirror's directory when it is missing and checks that files can
// be written in it. Returns 0, or ends the run (status -1) with the system's
// reason; nothing to do when no documents are stored.
int prepareLocalPath();
