#include "monitor/monitor_script.hpp"

namespace marvolt::monitor {

// POSIX sh with errors silenced and a fallback line per section, so that every run prints
// the same layout; sections 1 to 11 in order, each after the marker, then the marker and
// "EOF". Section 1 holds the "cpu" line and then one "cpuN" line per logical CPU.
const std::string_view kMonitorScript = R"SH(export LC_ALL=C LANG=C
D='---CALVEX_SECTION---'
S=$(uname -s 2>/dev/null)
[ -n "$S" ] || S=Linux
N() { tr -cd '0-9'; }
echo "$D"
if [ "$S" = Darwin ]; then
  sysctl -n kern.cp_time 2>/dev/null | awk 'NF>=5{print "cpu",$1,$2,$3,$5,0,$4,0;f=1;exit} END{if(!f)print "cpu 0 0 0 0 0 0 0 0"}'
else
  l=$(grep '^cpu' /proc/stat 2>/dev/null)
  if [ -n "$l" ]; then echo "$l"; else echo 'cpu 0 0 0 0 0 0 0 0 0 0'; fi
fi
echo "$D"
if [ "$S" = Darwin ]; then
  p=$(getconf PAGESIZE 2>/dev/null | N); [ -n "$p" ] || p=4096
  m=$(sysctl -n hw.memsize 2>/dev/null | N); [ -n "$m" ] || m=0
  w=$(sysctl -n vm.swapusage 2>/dev/null)
  vm_stat 2>/dev/null | awk -v p="$p" -v m="$m" -v w="$w" '
    function v(){x=$3;gsub(/\./,"",x);return x+0}
    /^Pages free:/{fr=v()} /^Pages inactive:/{ia=v()} /^Pages speculative:/{sp=v()} /^Pages purgeable:/{pu=v()}
    END{n=split(w,a," ");for(i=1;i<n-1;i++){if(a[i]=="total"&&a[i+1]=="=")t=a[i+2];if(a[i]=="free"&&a[i+1]=="=")f=a[i+2]}
      gsub(/[^0-9.]/,"",t);gsub(/[^0-9.]/,"",f)
      printf "MemTotal: %d kB\nMemFree: %d kB\nMemAvailable: %d kB\nBuffers: 0 kB\nCached: %d kB\nSwapTotal: %d kB\nSwapFree: %d kB\n",
        int(m/1024),int((fr+sp)*p/1024),int((fr+ia+sp+pu)*p/1024),int((ia+pu)*p/1024),int(t*1024),int(f*1024)}'
else
  l=$(grep -E '^(MemTotal|MemFree|MemAvailable|Buffers|Cached|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null)
  if [ -n "$l" ]; then echo "$l"; else echo 'MemTotal: 0 kB'; fi
fi
echo "$D"
if [ "$S" = Darwin ]; then
  l=$(df -P -k 2>/dev/null | awk 'NR>1 && NF>=6 && $1!~/^devfs/ && $1!~/^map / && $NF!~/^\/Volumes\/(Preboot|Update|VM|xarts|iSCPreboot|Hardware)/{printf "%s %.0f %.0f %.0f %s %s\n",$1,$2*1024,$3*1024,$4*1024,$5,$NF}')
  if [ -n "$l" ]; then echo "$l"; else echo 'none 0 0 0 0% /'; fi
else
  X='tmpfs devtmpfs squashfs overlay efivarfs proc sysfs cgroup cgroup2 pstore debugfs tracefs securityfs configfs bpf fusectl mqueue hugetlbfs rpc_pipefs'
  o=''; for t in $X; do o="$o -x $t"; done
  l=$(df -P -B1 $o 2>/dev/null | tail -n +2)
  # Without -x (busybox), the types come from the mount table.
  [ -n "$l" ] || l=$(df -P -B1 2>/dev/null | awk -v x=" $X " 'NR==FNR{t[$2]=$3;next} FNR>1 && index(x," "t[$NF]" ")==0' /proc/mounts - 2>/dev/null)
  if [ -n "$l" ]; then echo "$l"; else echo 'none 0 0 0 0% none'; fi
fi
echo "$D"
if [ "$S" = Darwin ]; then
  l=$(netstat -inb 2>/dev/null | awk 'NR>1 && $1!~/^lo/ && $3~/^<Link/ && NF>=9 {n=$1;gsub(/\*/,"",n);if(s[n]++)next;
    if(NF>=11)printf "%s: %s %s 0 0 0 0 0 0 %s %s\n",n,$7,$5,$10,$8;else printf "%s: %s %s 0 0 0 0 0 0 %s %s\n",n,$6,$4,$9,$7}')
  if [ -n "$l" ]; then echo "$l"; else echo 'en0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0'; fi
else
  l=$(tail -n +3 /proc/net/dev 2>/dev/null)
  if [ -n "$l" ]; then echo "$l"; else echo 'lo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0'; fi
fi
echo "$D"
if [ "$S" = Darwin ]; then
  lg=$(sysctl -n hw.logicalcpu 2>/dev/null | N); ph=$(sysctl -n hw.physicalcpu 2>/dev/null | N)
  lg=${lg:-0}; ph=${ph:-0}; [ "$ph" -gt 0 ] || ph=$lg
else
  lg=$(getconf _NPROCESSORS_ONLN 2>/dev/null | N)
  [ -n "$lg" ] || lg=$(nproc 2>/dev/null | N)
  [ -n "$lg" ] || lg=$(grep -c '^processor' /proc/cpuinfo 2>/dev/null | N)
  lg=${lg:-0}
  if command -v lscpu >/dev/null 2>&1; then ph=$(lscpu -p=CORE 2>/dev/null | grep -v '^#' | sort -u | wc -l | N)
  else ph=$(awk -F: '/^physical id/{p=$2} /^core id/{print p"|"$2}' /proc/cpuinfo 2>/dev/null | sort -u | wc -l | N); fi
  ph=${ph:-0}
  if [ "$lg" -le 0 ]; then lg=0; for c in /sys/devices/system/cpu/cpu[0-9]*; do [ -e "$c" ] && lg=$((lg+1)); done; fi
  if [ "$ph" -le 0 ] || [ "$ph" -gt "$lg" ]; then ph=$lg; fi
fi
echo "CORES|logical=$lg|physical=$ph"
echo "$D"
if command -v ip >/dev/null 2>&1; then
  ip -o -4 addr show scope global 2>/dev/null | awk '{n=$2;sub(/@.*/,"",n);print n"|"$4}'
elif command -v ifconfig >/dev/null 2>&1; then
  ifconfig 2>/dev/null | awk '/^[^ \t][^ \t]*:/{n=$1;gsub(/:/,"",n)} $1=="inet"{print n"|"$2"/32"}'
else
  echo
fi
echo "$D"
if [ "$S" = Darwin ]; then
  f=$(sysctl -n hw.cpufrequency 2>/dev/null | N)
  if [ -n "$f" ] && [ "$f" -gt 0 ]; then k=$((f/1000)); i=0; while [ "$i" -lt "${lg:-1}" ] || [ "$i" -eq 0 ]; do echo "$k"; i=$((i+1)); done
  else echo 0; fi
else
  e=0
  for f in /sys/devices/system/cpu/cpu[0-9]*/cpufreq/scaling_cur_freq; do
    if [ -e "$f" ]; then cat "$f" 2>/dev/null; e=1; else e=0; fi
  done
  [ "$e" = 1 ] || echo 0
fi
echo "$D"
if [ "$S" != Darwin ] && [ -e /sys/class/thermal/thermal_zone0/temp ]; then cat /sys/class/thermal/thermal_zone0/temp 2>/dev/null
elif [ "$S" != Darwin ] && [ -e /sys/class/hwmon/hwmon0/temp1_input ]; then cat /sys/class/hwmon/hwmon0/temp1_input 2>/dev/null
else echo 0; fi
echo "$D"
g=$(command -v nvidia-smi 2>/dev/null)
for c in "$g" /usr/bin/nvidia-smi /usr/local/bin/nvidia-smi /usr/local/nvidia/bin/nvidia-smi /usr/local/cuda/bin/nvidia-smi /usr/local/cuda-*/bin/nvidia-smi /usr/lib/wsl/lib/nvidia-smi /opt/nvidia/bin/nvidia-smi; do
  if [ -n "$c" ] && [ -x "$c" ]; then g=$c; break; fi; g=''
done
o=''
if [ -n "$g" ]; then
  o=$("$g" --query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,fan.speed,power.draw --format=csv,noheader,nounits 2>/dev/null)
  [ -n "$o" ] || o=$("$g" --query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu --format=csv,noheader,nounits 2>/dev/null)
  [ -n "$o" ] || o=$("$g" -L 2>/dev/null | sed -n 's/^GPU \([0-9][0-9]*\): *\(.*\)$/BASIC|\1|\2/p')
fi
if [ -z "$o" ] && command -v lspci >/dev/null 2>&1; then
  o=$(lspci 2>/dev/null | awk '/VGA compatible controller|3D controller|Display controller/{s=$0;sub(/^[^:]*: /,"",s);print "BASIC|"k++"|"s}')
fi
if [ -n "$o" ]; then echo "$o"; else echo; fi
echo "$D"
if [ "$S" = Darwin ]; then l=$(sysctl -n vm.loadavg 2>/dev/null | awk '{print $2,$3,$4}')
else l=$(awk '{print $1,$2,$3}' /proc/loadavg 2>/dev/null); fi
if [ -n "$l" ]; then echo "$l"; else echo '0 0 0'; fi
echo "$D"
h=$(hostname 2>/dev/null); [ -n "$h" ] || h=unknown
k=$(uname -r 2>/dev/null); [ -n "$k" ] || k=unknown
u=$(uname -a 2>/dev/null)
if [ "$S" = Darwin ]; then
  b=$(sysctl -n kern.boottime 2>/dev/null | awk '{gsub(/,/,"",$4);print $4}' | N)
  up=$(( $(date +%s 2>/dev/null || echo 0) - ${b:-0} )); [ "$up" -ge 0 ] || up=0; [ -n "$b" ] || up=0
  a=$(ipconfig getifaddr en0 2>/dev/null); [ -n "$a" ] || a=$(ipconfig getifaddr en1 2>/dev/null)
  [ -n "$a" ] || a=$(ifconfig 2>/dev/null | awk '$1=="inet" && $2!~/^127\./{print $2;exit}')
  gw=$(route -n get default 2>/dev/null | awk '$1=="gateway:"{print $2;exit}')
  [ -n "$gw" ] || gw=$(netstat -rn -f inet 2>/dev/null | awk '$1=="default"{print $2;exit}')
else
  up=$(awk '{print $1}' /proc/uptime 2>/dev/null); [ -n "$up" ] || up=0
  a=$(hostname -I 2>/dev/null | awk '{print $1}')
  [ -n "$a" ] || a=$(ip -4 addr show 2>/dev/null | awk '$1=="inet"{sub(/\/.*/,"",$2);if($2!~/^127\./){print $2;exit}}')
  gw=$(ip -4 route show default 2>/dev/null | awk '/^default /{for(i=1;i<NF;i++)if($i=="via"){print $(i+1);exit}}')
  [ -n "$gw" ] || gw=$(route -n 2>/dev/null | awk '$1=="0.0.0.0" && $2!="0.0.0.0"{print $2;exit}')
fi
echo "$h|$up|$k|$a|$u|$gw"
echo "$D"
echo EOF
)SH";

}  // namespace marvolt::monitor
