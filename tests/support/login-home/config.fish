# The fish configuration of the test login home (see profile): fish reads this one instead.
echo "profile: read" >&2
set -gx TARNWELL_TEST_PROFILE read
