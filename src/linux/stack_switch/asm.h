// What the stack switch of every ABI shares: the contract with its C++
// caller, the directives that open and close it, and the object's notes.
// Each ABI's file includes this first and holds only its instructions and
// their call-frame information.
//
// void factorial_switch_stack(void *top, void (*entry)());
//
// Runs entry() with its stack pointer at top, less what the ABI has a
// caller leave for its callee, and returns on the caller's stack with every
// register that the ABI has a callee preserve as it was.  run_on_stack()
// in stack_switch.cpp gives a top that is 16-byte aligned, the most that
// any of these ABIs asks, with the stack below it readable and writable.
// The switch saves nothing else and leaves the signal mask alone.
//
// It keeps the caller's stack pointer in a register that entry() preserves,
// and its call-frame information reads the caller's frame through that
// register, so that a debugger's backtrace goes on from the new stack to
// main.  It is marked as a signal frame, for the reasons that
// stack_switch.cpp gives.

// Including this emits the object's notes: where the build asks for it,
// the marking that the switch's code allows, and on every target the note
// of no executable stack.
//
// An NT_GNU_PROPERTY_TYPE_0 note with one property, type, whose data is
// one 32-bit word of flags.  The linker keeps a flag in the binary only
// where every object sets it.
#if defined(__LP64__)
#define NOTE_P2ALIGN 3		// ELF64 notes are 8-byte aligned
#define PROPERTY_DESCSZ 16	// one property, padded to 8 bytes
#else
#define NOTE_P2ALIGN 2		// ELF32 notes are 4-byte aligned
#define PROPERTY_DESCSZ 12
#endif
#define GNU_PROPERTY_NOTE(type, flags)					\
	.section .note.gnu.property, "a";				\
	.p2align NOTE_P2ALIGN;						\
	.long	4;		/* n_namesz: "GNU" and its NUL */	\
	.long	PROPERTY_DESCSZ;					\
	.long	5;		/* n_type: NT_GNU_PROPERTY_TYPE_0 */	\
	.asciz	"GNU";							\
	.long	type;							\
	.long	4;		/* pr_datasz */				\
	.long	flags;							\
	.p2align NOTE_P2ALIGN

#if defined(__CET__) && (defined(__x86_64__) || defined(__i386__))
// Indirect-branch tracking and shadow stacks: the switch starts with an
// end-branch, and uses call and ret in pairs only.
#if defined(__x86_64__)
#define LANDING_PAD endbr64
#else
#define LANDING_PAD endbr32
#endif
	// GNU_PROPERTY_X86_FEATURE_1_AND: IBT (1) and SHSTK (2).
	GNU_PROPERTY_NOTE(0xc0000002, 3)
#elif defined(__aarch64__) && defined(__ARM_FEATURE_BTI_DEFAULT)
// Branch target identification: the switch starts with a landing pad.
// No return address is signed, so the note claims BTI alone.
#define LANDING_PAD hint #34	// bti c
	// GNU_PROPERTY_AARCH64_FEATURE_1_AND: BTI (1).
	GNU_PROPERTY_NOTE(0xc0000000, 1)
#else
#define LANDING_PAD
#endif
// No executable stack, on every target that builds one of these files.
	.section .note.GNU-stack, "", %progbits

// MIPS marks a routine's bounds with .ent and .end too.
#if defined(__mips__)
#define MIPS_ENT(name) .ent name
#define MIPS_END(name) .end name
#else
#define MIPS_ENT(name)
#define MIPS_END(name)
#endif

// Opens the routine name, aligned to 2^align bytes.  Global for the C++
// caller, hidden outside the binary: the call binds here at link time,
// with no PLT or GOT entry to go through.
#define FUNCTION_BEGIN(name, align)					\
	.text;								\
	.globl	name;							\
	.hidden	name;							\
	.type	name, %function;					\
	.p2align align;							\
	MIPS_ENT(name);							\
name:									\
	.cfi_startproc;							\
	.cfi_signal_frame;						\
	LANDING_PAD

#define FUNCTION_END(name)						\
	.cfi_endproc;							\
	MIPS_END(name);							\
	.size	name, .-name
