/*
 * Holds three shell texts that choose their data source on the remote host and print the same line
 * shape whichever branch runs, so one parser per text is enough. The port listing takes whatever
 * follows the last colon as the port, so [::]:22 gives port 22 and address [::]. In its ss branch
 * awk looks for the state in column one or two, because a protocol column may stand before it.
 * When a pid is known but its name is not, a loop reads the name from /proc. Sorting comes before
 * head, so the lowest 100 ports are the ones kept.
 */
#include "monitor/network_scripts.hpp"

namespace marvolt::monitor {

// Sent byte for byte: the indentation, the comments and the four blanks after the last
// line feed are part of each text.
const std::string_view kListeningPortScript = R"SH(
        if command -v ss >/dev/null 2>&1; then
            ss -lntup 2>/dev/null | awk 'NR>1 {
                port = ""; proto = "TCP"; address = ""; proc = ""; pid = "";
                if ($1 == "LISTEN" || $1 == "UNCONN") {
                    split($4, a, ":"); port = a[length(a)];
                    address = substr($4, 1, length($4)-length(port)-1);
                    proto = ($1 == "UNCONN") ? "UDP" : "TCP";
                } else if ($2 == "LISTEN" || $2 == "UNCONN") {
                    split($5, a, ":"); port = a[length(a)];
                    address = substr($5, 1, length($5)-length(port)-1);
                    proto = ($1 ~ /^udp/) ? "UDP" : "TCP";
                }
                if (port+0 > 0) {
                    if ($0 ~ /users:/) {
                        tmp = $0; sub(/.*users:\(\("/, "", tmp);
                        q = index(tmp, "\""); proc = (q > 0) ? substr(tmp, 1, q-1) : "";
                        tmp = $0; sub(/.*,pid=/, "", tmp); sub(/[^0-9].*/, "", tmp); pid = tmp;
                    }
                    printf "%s|%s|%s|%s|%s\n", port, proto, address, proc, pid;
                }
            }' | while IFS='|' read -r port proto address proc pid; do
                if [ -z "$proc" ] && [ -n "$pid" ] && [ -r "/proc/$pid/comm" ]; then
                    proc=$(cat "/proc/$pid/comm" 2>/dev/null | head -n 1)
                fi
                printf "%s|%s|%s|%s|%s\n" "$port" "$proto" "$address" "$proc" "$pid"
            done | sort -t"|" -k1 -n | head -n 100
        else
            netstat -lntup 2>/dev/null | awk '($6=="LISTEN" || ($1~/^udp/ && NF<=7)) && NR>2 {
                split($4, a, ":"); port = a[length(a)];
                address = substr($4, 1, length($4)-length(port)-1);
                proto = ($1 ~ /^udp/) ? "UDP" : "TCP";
                pidproc = (NF==7) ? $7 : (NF==6 ? $6 : "-");
                if (pidproc != "-" && pidproc != "") {
                    split(pidproc, pp, "/"); pid=pp[1]; proc=pp[2];
                } else { proc=""; pid=""; }
                printf "%s|%s|%s|%s|%s\n", port, proto, address, proc, pid;
            }' | while IFS='|' read -r port proto address proc pid; do
                if [ -z "$proc" ] && [ -n "$pid" ] && [ -r "/proc/$pid/comm" ]; then
                    proc=$(cat "/proc/$pid/comm" 2>/dev/null | head -n 1)
                fi
                printf "%s|%s|%s|%s|%s\n" "$port" "$proto" "$address" "$proc" "$pid"
            done | sort -t"|" -k1 -n | head -n 100
        fi
    )SH";

// With ss, the established and time-wait counts come from the TCP line of the summary: one sub
// drops the text up to the label, the next cuts at the first non-digit, so "estab 5, closed 10"
// leaves 5. Adding 0 turns that text into a number. Counters awk never touched print as 0 through
// %d, so a key still appears when nothing matched. The netstat branch prints its keys in another
// order, which is harmless because the reader matches keys, not positions. Its TOTAL is the tcp
// rows plus the udp rows.
const std::string_view kConnectionCountScript = R"SH(
        if command -v ss >/dev/null 2>&1; then
            # 使用 ss -s 获取统计摘要（POSIX awk 兼容写法，不使用 gawk 专有三参数 match）
            ss -s | awk '
                /^TCP:/ {
                    tmp = $0; sub(/.*estab /, "", tmp); sub(/[^0-9].*/, "", tmp); established = tmp+0;
                    tmp = $0; sub(/.*timewait /, "", tmp); sub(/[^0-9].*/, "", tmp); timewait = tmp+0;
                }
                END {
                    printf "TCP_ESTABLISHED=%d\n", established;
                    printf "TCP_TIMEWAIT=%d\n", timewait;
                }
            '
            # 获取监听和 UDP 数量
            echo "TCP_LISTEN=$(ss -lnt | grep -c LISTEN)"
            echo "UDP=$(ss -u state all | tail -n +2 | wc -l)"
            echo "TOTAL=$(ss -an | tail -n +2 | wc -l)"
        else
            # 回退到 netstat
            netstat -an | awk '
                /^tcp/ {
                    total++;
                    if ($6 == "ESTABLISHED") established++;
                    else if ($6 == "LISTEN") listen++;
                    else if ($6 == "TIME_WAIT") timewait++;
                }
                /^udp/ { udp++; }
                END {
                    printf "TCP_ESTABLISHED=%d\n", established;
                    printf "TCP_LISTEN=%d\n", listen;
                    printf "TCP_TIMEWAIT=%d\n", timewait;
                    printf "UDP=%d\n", udp;
                    printf "TOTAL=%d\n", total + udp;
                }
            '
        fi
    )SH";

// The kernel's file-nr holds three numbers, and the middle one is read into a throwaway name:
// "1024 0 9000" gives USED=1024 and SYSTEM_MAX=9000. Where that file is absent both keys are still
// printed as 0, which makes the parser report a usage of 0 percent. The ulimit values belong to
// the shell that runs the script. They may be the word "unlimited", which the parser turns into an
// empty limit just as it does the fallback 0.
const std::string_view kFileHandleScript = R"SH(
        # 系统级别：当前使用和最大限制
        if [ -f /proc/sys/fs/file-nr ]; then
            read used _ max < /proc/sys/fs/file-nr
            echo "USED=$used"
            echo "SYSTEM_MAX=$max"
        else
            echo "USED=0"
            echo "SYSTEM_MAX=0"
        fi
        
        # 用户级别：软限制和硬限制
        echo "USER_SOFT=$(ulimit -Sn 2>/dev/null || echo 0)"
        echo "USER_HARD=$(ulimit -Hn 2>/dev/null || echo 0)"
    )SH";

}  // namespace marvolt::monitor
