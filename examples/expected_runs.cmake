# What examples/can_host prints against each bundled description: its
# argument (the system type) and its whole output as a regular expression.
# The build tree's tests and the tests of the installed packages both check
# these runs.
set(FERRY_EXAMPLE_RUNS)
set(example_on "lib: [-0-9: ]*Instrument ON\n")
set(example_off "lib: [-0-9: ]*Instrument OFF\n")
set(example_good "host: bridge status 0x08, external 12 V good\n")
list(APPEND FERRY_EXAMPLE_RUNS kps-26)
set(FERRY_EXAMPLE_TYPE_kps-26 26)
set(FERRY_EXAMPLE_OUTPUT_kps-26
    "${example_on}${example_good}event: emergency 0xC0 0x8110, byte 0x11\nevent: wand key 1\nevent: wand key 2\nevent: wand key 3\n${example_off}host: 4 events\nhost: done\n")
list(APPEND FERRY_EXAMPLE_RUNS kps-32)
set(FERRY_EXAMPLE_TYPE_kps-32 32)
set(FERRY_EXAMPLE_OUTPUT_kps-32
    "${example_on}${example_good}event: wand key 1\nevent: ring/spot disk report 1\nevent: ring/spot disk report 2\nevent: focus report\nevent: emergency 0xC4 0x5000, byte 0x01\n${example_off}host: 5 events\nhost: done\n")
list(APPEND FERRY_EXAMPLE_RUNS family-a-22)
set(FERRY_EXAMPLE_TYPE_family-a-22 22)
set(FERRY_EXAMPLE_OUTPUT_family-a-22
    "Num zoom changer positions = 6\n.*${example_on}${example_good}event: turret at position 3\nevent: zoom moving\nevent: zoom at position 5\nevent: zoom move finished\nevent: emergency 0xBD 0x4210, byte 0x09\n${example_off}host: 5 events\nhost: done\n")
list(APPEND FERRY_EXAMPLE_RUNS family-b-29)
set(FERRY_EXAMPLE_TYPE_family-b-29 29)
set(FERRY_EXAMPLE_OUTPUT_family-b-29
    "${example_on}${example_good}event: turret at position 2\nevent: emergency 0xBE 0x3210, byte 0x05\n${example_off}host: 2 events\nhost: done\n")
list(APPEND FERRY_EXAMPLE_RUNS faults)
set(FERRY_EXAMPLE_TYPE_faults 26)
set(FERRY_EXAMPLE_OUTPUT_faults
    "CAN_Connect canErr = -3\n.*host: power-on failed: ERR_CAN_FINDING_BRIDGE; trying once more\n.*Secondary Wand      : Yes\n.*Timeout waiting for node CAN_NODE_ID_WAND2 operational.*${example_on}lib: can_sdo_read2 called by can_read_bridge_status: err=ERR_CAN_SDO_BRIDGE_ERROR, result=0, abortcode=06020000\nhost: bridge status unreadable: ERR_CAN_SDO_BRIDGE_ERROR\nlib: ReceivePdo overrun.\nevent: wand key 1\nlib: ReceivePdoHandler canErr = -1\nevent: wand key 2\nevent: wand key 3\n${example_off}host: 3 events\nhost: done\n")
