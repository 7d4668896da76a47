; SCRIPTS program of the 53c8xx driver, assembled by tools/siop_asm.py into
; siop_script.cc. The program runs from a 4096-byte page of host memory; every jump
; inside it is relative, so the page may sit anywhere, and the words that need a bus
; address are listed for the driver to patch (.patches).
;
; Command table offsets (DSA-relative): 40 identity word (SCNTL3, id, SXFER), 48
; message in, 56 extended message in, 64 extended-message data, 72 message out, 80
; command, 88 status, 96 the 17 data descriptors.
;
; Scratch registers: A0 the reselecting target (SSID) during a reselection, else bit 1
; "data phase in progress" and bit 2 "data moved on this connection, the table not
; moved on to it"; A1 the LUN during a reselection, else the current data
; descriptor; A2 the tag of a reselection. B0/B1 keep DSA's low bytes while the data
; loop walks DSA over the descriptors (a table never crosses its page, so the upper
; two bytes do not change).

.extern abs_msgin
.extern abs_lunsw_return
.extern abs_reselected
.extern abs_reselect
.extern abs_selected
.extern abs_data
.extern abs_slot

.program siop_script 360
.at reselected 0
.at sched 112
.at slots 160
.at reselect 480
.at led_off 528
.at led_on 544
.at resel_switch 568
.at resel_bad 688
.at lunsw_return 696
.at msgin 808
.at selected 904
.at send_msgout 920
.at status 976
.at extdata 1408
.at msgin_area 1432
.patches abs_msgin 175 183 191

reselected:
	clear ack				; the last byte of IDENTIFY or the tag
	move 0 to scratcha0			; no data phase in progress yet
	move 0 to scratcha1			; moves start again at descriptor 0
dispatch:
	jump rel do_msgout when msg_out		; the target asks for our message
	jump rel do_cmd when cmd		; the target asks for the CDB
	jump rel datain when data_in		; data towards us
	jump rel dataout when data_out		; data towards the target
	jump rel status when status		; the status byte
	jump rel msgin when msg_in		; a message from the target
	int 0xffff				; no phase we know: script error
do_cmd:
	move table 80 when cmd			; the command bytes
	jump rel dispatch			; and whatever the target wants next
.org 104 unused
	nop					; LED on while a command runs (patched)

sched:
	move ctest2 to sfbr			; reading CTEST2 takes the driver's signal
	move 0 to scratcha0			; a new command has no data phase
	move 0 to scratcha1			; and starts at descriptor 0
.org 160 scheduler: nothing yet
slots:						; 40 slots: NOP when free, JUMP to a command's
.org 480 scheduler slot (free)			; load_dsa when it holds one (driver's words)

reselect:
.org 528 idle
led_off:
	nop					; LED off while idle (patched)
	wait reselect rel sched			; a target reconnects, or the driver signals
led_on:
	nop					; LED on (patched)
	move ssid to sfbr			; the reselecting id with its valid bit
	move sfbr to scratcha0			; kept for the driver (0xff81)
resel_switch:					; {JUMP IF 0x80|t, lun switch + 24} per target
	jump 0 if 0xff				; free entry 0
	jump 0 if 0xff				; free entry 1
	jump 0 if 0xff				; free entry 2
	jump 0 if 0xff				; free entry 3
	jump 0 if 0xff				; free entry 4
	jump 0 if 0xff				; free entry 5
	jump 0 if 0xff				; free entry 6
	jump 0 if 0xff				; free entry 7
	jump 0 if 0xff				; free entry 8
	jump 0 if 0xff				; free entry 9
	jump 0 if 0xff				; free entry 10
	jump 0 if 0xff				; free entry 11
	jump 0 if 0xff				; free entry 12
	jump 0 if 0xff				; free entry 13
	jump 0 if 0xff				; free entry 14
resel_bad:
	int 0xff80				; no entry for the reselecting target

lunsw_return:					; called from a target's lun switch
	move 1, abs_msgin when msg_in		; IDENTIFY
	move sfbr & 0x07 to scratcha1		; its LUN, for the switch and the driver
	clear ack				; take the byte
	jump rel notag when not msg_in		; no tag message follows
	move 1, abs_msgin when msg_in		; the tag message type
	int 0xff82 if not 0x20 mask 0x03	; not a simple, head or ordered tag
	clear ack				; take the type byte
	nop					; (keeps the tag move at its place)
	move 1, abs_msgin when msg_in		; the tag number; ACK stays on it
	move sfbr to scratcha2			; for the tag switch and the driver
lun_to_sfbr:
	move scratcha1 to sfbr			; the lun switch compares the LUN
	return					; back into the target's lun switch
notag:
	move 0 to scratcha2			; untagged: tag 0
	jump rel lun_to_sfbr			; and on to the lun switch

msgin:
	move table 48 when msg_in		; one message byte; ACK stays on it
	jump rel complete if 0x00		; COMMAND COMPLETE
	jump rel disconnect if 0x04		; DISCONNECT
	jump rel savedp if 0x02			; SAVE DATA POINTER
	jump rel extended if 0x01		; an extended message
	int 0xff01				; the driver looks at the byte (0x08)
complete:
	clear ack				; take COMMAND COMPLETE
	wait disconnect				; the target leaves the bus
	int 0xff00				; done: the driver reads the status
disconnect:
	clear ack				; take DISCONNECT
	wait disconnect				; the target leaves the bus
	int 0xff05				; the driver keeps the current descriptor

selected:
	clear ack				; after a handled message, or a selection
	jump rel dispatch			; go on with whatever the target wants
send_msgout:
	set atn					; we have a message for the target
	clear ack				; on the byte we were given
	jump rel dispatch			; the target comes to message out
do_msgout:
	move table 72 when msg_out		; the message-out buffer (ATN drops itself)
	jump rel dispatch			; then what the target wants
.org 976 unused
status:
	move table 88 when status		; the status byte into the table
	move 0x04 to scratcha0			; no data phase, but data after it asks
	jump rel msgin				; COMMAND COMPLETE follows
savedp:
	clear ack				; take SAVE DATA POINTER
	move table 48 when msg_in		; the message after it
	jump rel savedp_int if 0x04		; SAVE DATA POINTER, DISCONNECT
	jump rel msgin_look			; anything else: look at it as any message
savedp_int:
	clear ack				; take DISCONNECT
	wait disconnect				; the target leaves the bus
	int 0xff04				; the driver saves the data pointer
extended:
	clear ack				; take the extended-message byte
	move table 56 when msg_in		; its length and code
	int 0xff02				; the driver sets the data count

datain:
	move scratcha0 to sfbr			; data already moved on this connection?
	int 0xff06 if 0x04 mask 0xfb		; the driver moves the table to it
	move 0x02 to scratcha0			; data phase in progress
	call rel save_dsa			; DSA walks the descriptors
din_loop:
	move table 96 when data_in		; the current descriptor
	call rel advance			; next descriptor; SFBR = its number
	jump rel data_end when not data_in	; the target is done sending
	int 0xffff if 17			; more data than descriptors
	jump rel din_loop			; the next descriptor

dataout:
	move scratcha0 to sfbr			; data already moved on this connection?
	int 0xff06 if 0x04 mask 0xfb		; the driver moves the table to it
	move 0x02 to scratcha0			; data phase in progress
	call rel save_dsa			; DSA walks the descriptors
dout_loop:
	move table 96 when data_out		; the current descriptor
	call rel advance			; next descriptor; SFBR = its number
	jump rel data_end when not data_out	; the target has what it wanted
	int 0xffff if 17			; more data than descriptors
	jump rel dout_loop			; the next descriptor

data_end:
	call rel restore_dsa			; DSA back on the command table
	move 0x04 to scratcha0			; over, with descriptors done (A1)
	jump rel dispatch			; status, a message, ...

save_dsa:
	move dsa0 to sfbr			; DSA's low byte
	move sfbr to scratchb0			; kept in B0
	move dsa1 to sfbr			; and the next
	move sfbr to scratchb1			; kept in B1
	return					; back to the data phase

restore_dsa:
	move scratchb0 to sfbr			; the table's low byte
	move sfbr to dsa0			; back into DSA
	move scratchb1 to sfbr			; and the next
	move sfbr to dsa1			; back into DSA
	return					; back to the data phase

advance:
	move scratcha1 + 1 to scratcha1		; one more descriptor done
	move dsa0 + 8 to dsa0			; DSA on the next descriptor
	move dsa1 +c 0 to dsa1			; with the carry
	move scratcha1 to sfbr			; for the overrun test
	return					; back to the loop

msgin_look:
	jump rel complete if 0x00		; COMMAND COMPLETE
	jump rel disconnect if 0x04		; DISCONNECT
	jump rel extended if 0x01		; an extended message
	int 0xff01				; the driver looks at the byte

.org 1408 unused
extdata:
	clear ack				; the code byte
	move table 64 when msg_in		; the extended message's data
	int 0xff03				; the driver handles the message
msgin_area:
	.word 0					; message-in bytes the reselect path reads
	.word 0
.end

; A target's lun switch: copied at the low free mark, growing by one {JUMP IF LUN,
; address} pair per LUN in front of the final interrupt. The driver rewrites words 0
; and 2 with the target's SCNTL3 and SXFER.
.fragment lun_switch 12
.at lunsw_entry 24
.patches abs_lunsw_return 9
lun_switch_regs:
	move 0 to scntl3			; the target's clock factors and width
	move 0 to sxfer				; and its synchronous offset and period
	return					; back to the entry below
lunsw_entry:
	call rel lun_switch_regs		; entry (+24): the target's timings first
	call abs_lunsw_return			; IDENTIFY and the tag; SFBR = LUN
	int 0xff81				; a LUN not in the switch: the driver looks
.end

; A tagged LUN's tag switch: tag t's jump address is word 2t + 3.
.fragment tag_switch 36
	move scratcha2 to sfbr			; compare the tag
	jump 0 if 0				; tag 0
	jump 0 if 1				; tag 1
	jump 0 if 2				; tag 2
	jump 0 if 3				; tag 3
	jump 0 if 4				; tag 4
	jump 0 if 5				; tag 5
	jump 0 if 6				; tag 6
	jump 0 if 7				; tag 7
	jump 0 if 8				; tag 8
	jump 0 if 9				; tag 9
	jump 0 if 10				; tag 10
	jump 0 if 11				; tag 11
	jump 0 if 12				; tag 12
	jump 0 if 13				; tag 13
	jump 0 if 14				; tag 14
	jump 0 if 15				; tag 15
	int 0xff82				; a tag with no command
.end

; Each command's own fragment, at byte 232 of its DMA area: words 0, 2, 4, 6 load the
; table's bus address into DSA.
.fragment load_dsa 25
.at ldsa_reselect 40
.at ldsa_select 56
.patches abs_reselected 13
.patches abs_reselect 17
.patches abs_data 19
.patches abs_slot 20
.patches abs_selected 22
ldsa_load:
	move 0 to dsa0				; table address, byte 0
	move 0 to dsa1				; byte 1
	move 0 to dsa2				; byte 2
	move 0 to dsa3				; byte 3
	return					; DSA is this command's table
ldsa_reselect:
	call rel ldsa_load			; reselected for this command
	jump abs_reselected			; carry on where it stopped
ldsa_select:
	call rel ldsa_load			; a scheduler slot chose this command
	select atn table 40, abs_reselect	; its target; reselected first: go there
	memmove 4, abs_data, abs_slot		; free the slot (0x80000000 from the table)
	jump abs_selected			; message out, command, ...
	int 0xffff				; not reached
.end

.fragment siop_led_on 2
	move gpreg & 0xfe to gpreg		; GPIO0 low: LED on
.end
.fragment siop_led_off 2
	move gpreg | 0x01 to gpreg		; GPIO0 high: LED off
.end
